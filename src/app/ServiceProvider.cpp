#include "app/ServiceProvider.h"

#include "app/AppState.h"
#include "app/IntakeRequest.h"
#include "model/StructuredLogger.h"
#include "platform/MainThreadTurns.h"

namespace sorvane {

// ---- ServiceProviderState ------------------------------------------------------

QList<QUrl> ServiceProviderState::HandOver::pendingFiles() const {
    QList<QUrl> urls;
    for (const Pending& request : pending) {
        if (!request.withdrawn || !request.withdrawn->load()) urls += request.urls;
    }
    return urls;
}

QFuture<ServiceProviderState::HandOver> ServiceProviderState::setAppState(AppState* appState) {
    QPointer<AppState> guarded(appState);
    return executor_.run([this, guarded] {
        appState_ = guarded;
        HandOver result{nextOrder_++, pendingFiles_};
        pendingFiles_.clear();
        return result;
    });
}

QFuture<AppState*> ServiceProviderState::getAppState() {
    return executor_.run([this]() -> AppState* { return appState_.data(); });
}

QFuture<void> ServiceProviderState::addPendingFiles(const QList<QUrl>& urls, Withdrawn withdrawn) {
    return executor_.run([this, urls, withdrawn] { pendingFiles_.append({urls, withdrawn}); });
}

QFuture<ServiceProviderState::Delivery> ServiceProviderState::getAppStateOrAddPending(const QList<QUrl>& urls,
                                                                                      Withdrawn withdrawn) {
    return executor_.run([this, urls, withdrawn] {
        Delivery result{nextOrder_++, appState_};
        if (!result.appState) pendingFiles_.append({urls, withdrawn});
        return result;
    });
}

QFuture<void> ServiceProviderState::dropWithdrawn() {
    return executor_.run([this] {
        pendingFiles_.removeIf(
            [](const Pending& request) { return request.withdrawn && request.withdrawn->load(); });
    });
}

// ---- ServiceProvider -----------------------------------------------------------

ServiceProvider& ServiceProvider::shared() {
    static ServiceProvider instance;
    return instance;
}

QString ServiceProvider::route(AppState& appState, const QList<QUrl>& urls) {
    if (!appState.selectedFiles().isEmpty()) {
        appState.handleAdditionalFiles(urls);
        return QStringLiteral("handleAdditionalFiles");
    }
    appState.handleDroppedFiles(urls);
    return QStringLiteral("handleDroppedFiles");
}

void ServiceProvider::routeObserved(AppState& appState, const QList<QUrl>& urls) {
    const QString call = route(appState, urls);
    if (observer_) observer_(call, urls);
}

void ServiceProvider::runInOrder(quint64 order, std::function<void()> work) {
    ready_.emplace(order, std::move(work));
    while (!ready_.empty() && ready_.begin()->first == nextToRun_) {
        const auto next = std::move(ready_.begin()->second);
        ready_.erase(ready_.begin());
        ++nextToRun_;
        if (next) next();
    }
}

QCoro::Task<void> ServiceProvider::setAppState(AppState* appState) {
    QFuture<ServiceProviderState::HandOver> step = state_.setAppState(appState);
    const ServiceProviderState::HandOver handOver = co_await std::move(step);
    QPointer<AppState> target(appState);
    // The files are chosen when this part runs, not now: a delivery ordered
    // before it may still be refused in its own part, which can run after
    // this task resumes, and withdraw its files.
    runInOrder(handOver.order, [this, target, handOver] {
        if (!target) return;
        waitingForWindow_ = 0;
        const QList<QUrl> pending = handOver.pendingFiles();
        if (!pending.isEmpty()) routeObserved(*target, pending);
    });
}

void ServiceProvider::handleFilesFromLaunch(const QList<QUrl>& urls, Take take) {
    // A remote URI is not a file that can be moved: only local files go on.
    const QList<QUrl> local = IntakeRequest::localFileURLs(urls);
    if (local.isEmpty()) {
        if (take) take();
        return;
    }
    deliver(local, std::move(take));
}

QCoro::Task<void> ServiceProvider::deliver(const QList<QUrl>& urlsIn, Take takeIn) {
    // The caller's arguments may be gone after the first suspension.
    const QList<QUrl> urls = urlsIn;
    const Take take = std::move(takeIn);
    // The caller waits for its answer: no model run starts on the main
    // thread between this step and the one that takes the files.
    const MainThreadTurns::Hold hold;
    if (activate_) activate_();
    const auto withdrawn = std::make_shared<std::atomic_bool>(false);
    QFuture<ServiceProviderState::Delivery> step = state_.getAppStateOrAddPending(urls, withdrawn);
    const ServiceProviderState::Delivery delivery = co_await std::move(step);
    runInOrder(delivery.order, [this, target = delivery.appState, urls, take, withdrawn] {
        // The answer and the routing are one step of the main thread: nothing
        // (a quit included) comes between a request's success and its files
        // reaching the state object.
        if (take && !take()) {
            // Refused: the files queued for the window go too. A hand-over
            // that took them already runs its part after this one, in order,
            // and passes them over.
            if (!target) {
                withdrawn->store(true);
                state_.dropWithdrawn();
            }
            return;
        }
        if (target) routeObserved(*target, urls);
        else waitingForWindow_ += urls.size();
    });
}

void ServiceProvider::loadFilesFromService(const QStringList& items, const QString& userData, Take take) {
    Q_UNUSED(userData);
    QList<QUrl> urls;
    for (const QString& item : items) {
        if (auto url = IntakeRequest::serviceItemURL(item)) urls << *url;
    }
    if (urls.isEmpty()) {
        StructuredLogger::logError(
            [] { return QStringLiteral("Service received no valid file URLs from pasteboard"); },
            LogCategory::system);
        if (take) take();
        return;
    }
    handleFilesFromLaunch(urls, std::move(take));
}

}  // namespace sorvane
