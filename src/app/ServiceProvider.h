#pragma once

#include "platform/Async.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

namespace sorvane {

class AppState;

// The actor between the two callers of ServiceProvider: deliveries that check
// for the state object or queue their files, and the hand-over that stores the
// state object and takes the queued files. Each operation is one step of the
// actor, so a delivery and a hand-over never interleave.
class ServiceProviderState {
public:
    // Set on the main thread when the request that queued files is refused
    // after its step: the files are then withdrawn from the waiting list, or
    // passed over by a hand-over that took them first.
    using Withdrawn = std::shared_ptr<std::atomic_bool>;
    struct Pending {
        QList<QUrl> urls;
        Withdrawn withdrawn;  // may be null: never withdrawn
    };
    // The result of a step whose outcome the main thread acts on; order is
    // the step's place in the actor's order.
    struct HandOver {
        quint64 order = 0;
        QList<Pending> pending;
        // The files of the requests not withdrawn, in arrival order.
        QList<QUrl> pendingFiles() const;
    };
    struct Delivery {
        quint64 order = 0;
        QPointer<AppState> appState;  // none: the files were queued
    };

    ServiceProviderState() = default;
    ServiceProviderState(const ServiceProviderState&) = delete;
    ServiceProviderState& operator=(const ServiceProviderState&) = delete;

    // Stores the state object (replacing an earlier one) and takes the whole
    // pending list, leaving it empty.
    QFuture<HandOver> setAppState(AppState* appState);
    QFuture<AppState*> getAppState();
    QFuture<void> addPendingFiles(const QList<QUrl>& urls, Withdrawn withdrawn = {});
    // getAppState and, when it gives none, addPendingFiles, as one step.
    QFuture<Delivery> getAppStateOrAddPending(const QList<QUrl>& urls, Withdrawn withdrawn = {});
    // Drops the waiting requests marked as withdrawn.
    QFuture<void> dropWithdrawn();

private:
    // Touched only on the actor.
    QPointer<AppState> appState_;
    QList<Pending> pendingFiles_;
    quint64 nextOrder_ = 0;
    // Last member: destroyed first, so queued steps end while the rest lives.
    SerialExecutor executor_{QStringLiteral("ServiceProviderState")};
};

// Receives files from outside the window (a desktop's Open With, a second
// launch, the file manager's action), brings the application to the front and
// hands the files to the state object once the main window has been shown.
// Files that come earlier wait and are delivered, in arrival order, by the
// first hand-over. Main thread only.
class ServiceProvider : public QObject {
    Q_OBJECT

public:
    using Observer = std::function<void(const QString& call, const QList<QUrl>& urls)>;

    ServiceProvider() = default;

    // The one instance of the application, created on first use.
    static ServiceProvider& shared();

    // The main window was shown: hand the state object over and deliver what
    // waits.
    QCoro::Task<void> setAppState(AppState* appState);

    // Asked on the main thread at the moment a request's files are taken
    // (handed to the state object, or left waiting for the window), or at
    // once when the request holds no file. True: take them; false: the
    // request was answered otherwise (the program quits, or it waited too
    // long) and its files are dropped, also from the files waiting for the
    // window.
    using Take = std::function<bool()>;

    // Starts the delivery of files and returns at once. Only local file URLs
    // are passed on; a list without any does nothing.
    void handleFilesFromLaunch(const QList<QUrl>& urls, Take take = {});

    // The Services message: items that are file URLs or absolute paths are
    // delivered; when none is left, a log line and nothing else. userData is
    // ignored.
    void loadFilesFromService(const QStringList& items, const QString& userData, Take take = {});

    // Files that were taken while no window had been shown and still wait
    // for one.
    qsizetype filesWaitingForWindow() const { return waitingForWindow_; }

    // Brings the application to the front (set by the program's start).
    void setActivationHandler(std::function<void()> handler) { activate_ = std::move(handler); }
    // Sees every routed delivery, after routing (diagnostics and tests).
    void setDeliveryObserver(Observer observer) { observer_ = std::move(observer); }

    ServiceProviderState& state() { return state_; }

    // Hands the URLs to the state object as one call: a new run when nothing
    // is listed, else added to the listed files.
    static QString route(AppState& appState, const QList<QUrl>& urls);

private:
    QCoro::Task<void> deliver(const QList<QUrl>& urls, Take take);
    // Runs the main-thread part of actor steps strictly in the actor's order,
    // whichever awaiting task resumes first.
    void runInOrder(quint64 order, std::function<void()> work);
    void routeObserved(AppState& appState, const QList<QUrl>& urls);

    ServiceProviderState state_;
    std::function<void()> activate_;
    Observer observer_;
    std::map<quint64, std::function<void()>> ready_;
    quint64 nextToRun_ = 0;
    qsizetype waitingForWindow_ = 0;
};

}  // namespace sorvane
