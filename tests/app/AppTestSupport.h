#pragma once

#include "app/PanelProvider.h"
#include "app/WorkflowTypes.h"
#include "classification/AIServiceProtocol.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QTimer>
#include <QHash>
#include <QTest>

#include <chrono>
#include <ostream>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Readable failure messages for lists of names.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace sorvane::apptest {

// A classifier with scripted answers: each file name may have its own delay
// and category; it records the order of calls and how many run at once.
class FakeClassifier : public AIServiceProtocol {
public:
    int defaultDelayMs = 0;
    QHash<QString, int> delays;
    QHash<QString, QString> categories;
    QStringList calls;
    int running = 0;
    int mostRunning = 0;

    int prepareCount = 0;
    std::optional<QString> prepareError;
    // Runs as each file's classification starts.
    std::function<void()> onStart;
    // While set, each classification, once started, waits for release().
    bool held = false;

    // Lets every classification that waits now end.
    void release() {
        std::vector<std::shared_ptr<QPromise<void>>> released;
        released.swap(gates_);
        for (const auto& gate : released) gate->finish();
    }
    qsizetype waiting() const { return qsizetype(gates_.size()); }

    QCoro::Task<FileSuggestion> suggestFolder(const FileItem& item) override {
        const FileItem file = item;  // the caller's value may be gone after the first suspension
        if (onStart) onStart();
        calls << file.name;
        ++running;
        mostRunning = std::max(mostRunning, running);
        if (held) {
            auto gate = std::make_shared<QPromise<void>>();
            gate->start();
            gates_.push_back(gate);
            const QFuture<void> released = gate->future();
            co_await released;
        }
        const int delay = delays.value(file.name, defaultDelayMs);
        if (delay > 0) {
            QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(delay));
            co_await std::move(pause);
        }
        --running;
        FileSuggestion s;
        s.id = QUuid::createUuid();
        s.file = file;
        const QString category = categories.value(file.name, QStringLiteral("Documents"));
        s.suggestedFolder = category;
        s.categoryName = category;
        s.activeDestinationName = category;
        s.confidence = 0.8;
        s.isContentReadable = true;
        s.isEnglish = true;
        s.topCategories = {result(category, 0.8), result(QStringLiteral("Work & Projects"), 0.5),
                           result(QStringLiteral("Finance & Invoices"), 0.4)};
        co_return s;
    }
    bool isAvailable() const override { return true; }
    QString engineName() const override { return QStringLiteral("Fake"); }

    QCoro::Task<std::optional<QString>> prepare() {
        ++prepareCount;
        co_return prepareError;
    }

    static ClassificationResult result(const QString& name, double confidence) {
        ClassificationResult r;
        r.categoryName = name;
        r.displayConfidence = confidence;
        return r;
    }

private:
    std::vector<std::shared_ptr<QPromise<void>>> gates_;
};

// Counts the turns of the main thread's event loop: a zero timer fires once
// in each.
class TurnCounter {
public:
    TurnCounter() {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] { ++turns_; });
        timer_.start();
    }
    int turns() const { return turns_; }
    // Runs the loop for `count` more turns, however long they take.
    void pass(int count) {
        const int until = turns_ + count;
        while (turns_ < until) QCoreApplication::processEvents();
    }

private:
    QTimer timer_;
    int turns_ = 0;
};

inline Classifier classifierFor(const std::shared_ptr<FakeClassifier>& fake, bool prepares = true) {
    Classifier c;
    c.service = fake;
    if (prepares) {
        FakeClassifier* raw = fake.get();
        c.prepareForBatch = [raw] { return raw->prepare(); };
    }
    return c;
}

// Answers the panels with whatever the test queued; an unset answer cancels.
class FakePanels : public PanelProvider {
public:
    std::optional<QList<QUrl>> nextFiles;
    std::optional<QList<QUrl>> nextFolder;
    int opened = 0;

    void chooseFiles(Completion completion) override { answer(nextFiles, std::move(completion)); }
    void chooseFolder(Completion completion) override { answer(nextFolder, std::move(completion)); }

private:
    void answer(std::optional<QList<QUrl>>& next, Completion completion) {
        ++opened;
        if (!next) return;
        // Later, like a real panel's completion.
        QTimer::singleShot(0, [urls = *next, completion] { completion(urls); });
        next.reset();
    }
};

inline QUrl makeFile(const QString& path, const QByteArray& content = "content") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(content);
    return QUrl::fromLocalFile(path);
}

inline bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 5000) {
    return QTest::qWaitFor(predicate, timeoutMs);
}

inline QStringList names(const QList<FileSuggestion>& suggestions) {
    QStringList result;
    for (const auto& s : suggestions) result << s.file.name;
    return result;
}

inline QStringList names(const QList<FileItem>& files) {
    QStringList result;
    for (const auto& f : files) result << f.name;
    return result;
}

}  // namespace sorvane::apptest
