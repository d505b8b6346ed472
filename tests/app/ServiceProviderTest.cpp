/*
 * Checks the way files from a launch or a services message take into an AppState, using real files
 * in a temporary folder. The fixture gives a ServiceProvider two callbacks: one records deliveries
 * in calls, the other counts in activations. A test sends files before, during or after
 * setAppState and runs the event loop until the records show what it waits for. The last tests
 * need no provider: they cover the pending list of ServiceProviderState on destruction and the
 * rules by which IntakeRequest and LaunchArguments turn text into local file URLs.
 */
#include "AppTestSupport.h"

#include "app/AppState.h"
#include "app/IntakeRequest.h"
#include "app/ServiceProvider.h"
#include "platform/Async.h"
#include "platform/MainThreadTurns.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::apptest;

namespace {

struct Call {
    QString name;
    QList<QUrl> urls;
};

class ServiceProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(inbox.isValid());
        state = std::make_unique<AppState>(classifierFor(fake));
        provider = std::make_unique<ServiceProvider>();
        watch(*provider);
    }
    void TearDown() override {
        // Let every started delivery finish before the provider goes.
        QTest::qWait(20);
    }

    // Separate from SetUp because the racing test creates a provider per round and records it into
    // the same calls list. The callbacks capture the fixture, so they must not fire once it is
    // gone.
    void watch(ServiceProvider& p) {
        p.setActivationHandler([this] { ++activations; });
        p.setDeliveryObserver([this](const QString& call, const QList<QUrl>& urls) {
            calls.push_back({call, urls});
        });
    }
    QUrl file(const QString& name) { return makeFile(inbox.filePath(name), name.toUtf8()); }
    void handOver(ServiceProvider& p) { runToCompletion(p.setAppState(state.get())); }
    void waitIdle() {
        ASSERT_TRUE(waitUntil([&] { return !state->isProcessing() && !state->isProcessingNewFiles(); }));
    }

    test::TemporaryHome home;
    test::LogCapture log;
    QTemporaryDir inbox;
    std::shared_ptr<FakeClassifier> fake = std::make_shared<FakeClassifier>();
    std::unique_ptr<AppState> state;
    std::unique_ptr<ServiceProvider> provider;
    std::vector<Call> calls;
    int activations = 0;
};

TEST_F(ServiceProviderTest, FilesBeforeTheHandOverWaitAndArriveAsOneRunInArrivalOrder) {
    const QUrl a = file(QStringLiteral("a.txt")), b = file(QStringLiteral("b.txt")),
               c = file(QStringLiteral("c.txt"));
    // The second request names a before c but comes after b, so the expected b, a, c can be
    // neither name order nor the order in which the files were created.
    provider->handleFilesFromLaunch({b});
    provider->handleFilesFromLaunch({a, c});
    // That nothing happens cannot be awaited as a condition, so a fixed time is given for a wrong
    // delivery to show itself.
    QTest::qWait(50);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(state->selectedFiles().isEmpty());
    EXPECT_EQ(activations, 2);  // to the front also while the files wait

    handOver(*provider);
    ASSERT_TRUE(waitUntil([&] { return !calls.empty(); }));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, QStringLiteral("handleDroppedFiles"));
    EXPECT_EQ(calls[0].urls, (QList<QUrl>{b, a, c}));
    EXPECT_EQ(names(state->selectedFiles()), (QStringList{"b.txt", "a.txt", "c.txt"}));

    // A window shown again delivers nothing more.
    handOver(*provider);
    QTest::qWait(50);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ServiceProviderTest, AfterTheHandOverFilesGoStraightInAndAddToListedFiles) {
    handOver(*provider);
    const QUrl a = file(QStringLiteral("a.txt")), b = file(QStringLiteral("b.txt"));
    provider->handleFilesFromLaunch({a});
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 1; }));
    EXPECT_EQ(calls[0].name, QStringLiteral("handleDroppedFiles"));
    // The first file must be listed and settled before the next request, because the entry used
    // depends on whether the list already holds files.
    waitIdle();

    // a is listed already, so it is highlighted and not listed twice; b is new and goes in front,
    // which gives b, a.
    provider->handleFilesFromLaunch({a, b});
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls[1].name, QStringLiteral("handleAdditionalFiles"));
    EXPECT_TRUE(state->highlightedFileURLs().contains(a));
    EXPECT_EQ(names(state->selectedFiles()), (QStringList{"b.txt", "a.txt"}));
}

// Deliveries racing the hand-over: every file arrives exactly once and in
// arrival order, whichever step of the actor comes first.
TEST_F(ServiceProviderTest, RequestsAtTheMomentOfTheHandOverArriveOnceInOrder) {
    QList<QUrl> urls;
    for (int i = 0; i < 6; ++i) urls << file(QStringLiteral("f%1.txt").arg(i));
    // The hand-over comes at one of seven places (before file 0 to 5, or after the last), and
    // every third round also runs the event loop between requests. As 7 and 3 share no factor, 21
    // rounds meet all pairings; round 9 hands over before file 2 and pumps events.
    for (int round = 0; round < 40; ++round) {
        calls.clear();
        ServiceProvider p;
        watch(p);
        const int handOverAt = round % 7;
        QCoro::Task<void> handOverTask;
        // One pass more than there are files, so that hand-over place 6 falls after the last
        // request.
        for (int i = 0; i <= urls.size(); ++i) {
            if (i == handOverAt) handOverTask = p.setAppState(state.get());
            if (i < urls.size()) p.handleFilesFromLaunch({urls[i]});
            if (round % 3 == 0) QCoreApplication::processEvents();
        }
        QList<QUrl> delivered;
        ASSERT_TRUE(waitUntil([&] {
            delivered.clear();
            for (const auto& call : calls) delivered += call.urls;
            // Not ==, so that a file delivered twice ends the wait and fails the comparison below
            // with its round number, instead of running into the timeout.
            return delivered.size() >= urls.size();
        })) << "round "
            << round;
        QTest::qWait(5);
        delivered.clear();
        for (const auto& call : calls) delivered += call.urls;
        EXPECT_EQ(delivered, urls) << "round " << round;
        // The state is shared by the rounds and the same six URLs come again, so the list is
        // emptied for the next round to start from nothing.
        state->clearAll();
    }
}

TEST_F(ServiceProviderTest, OnlyLocalFilesArePassedOn) {
    handOver(*provider);
    const QUrl a = file(QStringLiteral("a.txt"));
    // Filtering is per file, not per request: the three remote ones are left out and a still
    // arrives. The third has the file scheme, but its host makes it remote.
    provider->handleFilesFromLaunch({QUrl(QStringLiteral("https://example.com/a.pdf")),
                                     QUrl(QStringLiteral("smb://server/share/b.pdf")),
                                     QUrl(QStringLiteral("file://server/share/c.pdf")), a});
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 1; }));
    EXPECT_EQ(calls[0].urls, QList<QUrl>{a});

    activations = 0;
    provider->handleFilesFromLaunch({QUrl(QStringLiteral("sftp://host/x.pdf"))});
    QTest::qWait(50);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(activations, 0);
}

TEST_F(ServiceProviderTest, ServicesMessageKeepsFileItemsOrLogsWhenNoneIsLeft) {
    handOver(*provider);
    // None of the three passes: the first two are not absolute paths, and a Services item comes
    // with no folder to resolve them against; the URL is remote.
    provider->loadFilesFromService({QStringLiteral("just some copied text"),
                                    QStringLiteral("relative/path.pdf"),
                                    QStringLiteral("https://example.com/a.pdf")},
                                   QStringLiteral("ignored"));
    QTest::qWait(50);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(activations, 0);
    EXPECT_TRUE(state->selectedFiles().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("[System] Service received no valid file URLs from pasteboard")));

    const QUrl a = file(QStringLiteral("a.txt")), b = file(QStringLiteral("b.txt"));
    // A file URL and a plain absolute path are both accepted, and the text between them is left
    // out without disturbing the order.
    provider->loadFilesFromService({a.toString(), QStringLiteral("text"), b.toLocalFile()}, {});
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 1; }));
    EXPECT_EQ(calls[0].urls, (QList<QUrl>{a, b}));
    EXPECT_EQ(activations, 1);
}

// The bus answers a request from its take: asked once, in the very step that
// routes the files or leaves them waiting for the window; refused (the
// program quits), the files go nowhere.
TEST_F(ServiceProviderTest, TakeIsAskedAsTheFilesAreTakenAndARefusalDropsThem) {
    const QUrl a = file(QStringLiteral("a.txt")), b = file(QStringLiteral("b.txt"));
    QStringList asked;
    // Makes a take callback that notes its name and how many deliveries had been made when it was
    // asked. It runs after this helper has returned, so name and answer are copied while asked and
    // calls are referenced.
    const auto take = [&](const QString& name, bool answer) {
        return [&asked, &calls = calls, name, answer] {
            asked << QStringLiteral("%1 after %2 calls").arg(name).arg(calls.size());
            return answer;
        };
    };
    provider->handleFilesFromLaunch({a}, take(QStringLiteral("a"), true));
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));
    // Checked right after the take was asked, with no further wait: the file must already be in
    // the waiting list by then.
    EXPECT_EQ(provider->filesWaitingForWindow(), 1);

    handOver(*provider);
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 1; }));
    EXPECT_EQ(provider->filesWaitingForWindow(), 0);

    // None of these three requests leads to a delivery: one is refused, two hold no local file.
    // Their takes are asked all the same, each while the count of calls is still 1.
    provider->handleFilesFromLaunch({b}, take(QStringLiteral("b"), false));
    provider->handleFilesFromLaunch({QUrl(QStringLiteral("https://example.com/x.pdf"))},
                                    take(QStringLiteral("remote"), true));
    provider->loadFilesFromService({QStringLiteral("text")}, {}, take(QStringLiteral("text"), true));
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 4; }));
    QTest::qWait(50);
    asked.sort();  // a file's step may end before or after the file-less requests are asked
    EXPECT_EQ(asked, (QStringList{"a after 0 calls", "b after 1 calls", "remote after 1 calls",
                                  "text after 1 calls"}));
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(names(state->selectedFiles()), QStringList{"a.txt"});
}

// A request that reaches the main thread while long steps take its turns
// (model runs, one per turn, while a batch is classified) is taken, and so
// answered, before the next step starts: its hop to the state's thread and
// back lets no whole step in between.
TEST_F(ServiceProviderTest, ARequestAmongLongStepsIsTakenBeforeTheNextStep) {
    const QUrl a = file(QStringLiteral("a.txt"));
    handOver(*provider);
    int stepsDone = 0;
    int stepsAtTake = -1;
    // Held in a variable because a coroutine lambda's captures live in the lambda object, not in
    // the coroutine's frame; the object must outlive the task.
    const auto steps = [&]() -> QCoro::Task<void> {
        for (int i = 0; i < 4; ++i) {
            co_await MainThreadTurns::next();
            // The bus's request comes as a call queued to the main thread.
            if (i == 0) {
                QMetaObject::invokeMethod(
                    provider.get(),
                    [&] {
                        provider->handleFilesFromLaunch({a}, [&] {
                            stepsAtTake = stepsDone;
                            return true;
                        });
                    },
                    Qt::QueuedConnection);
            }
            // Blocks the main thread on purpose, as a long model run would, so the queued request
            // cannot be served before the step ends.
            QThread::msleep(50);
            ++stepsDone;
        }
    };
    runToCompletion(steps());
    ASSERT_TRUE(waitUntil([&] { return !calls.empty(); }));
    // Step 0 queues the request and then raises the count to 1. A take at 2 or more would mean
    // that a whole step slipped in between.
    EXPECT_EQ(stepsAtTake, 1);
    EXPECT_EQ(calls[0].urls, QList<QUrl>{a});
}

// A request refused before the window is shown (busy too long, or quitting)
// leaves nothing waiting: not when the refusal comes before the hand-over,
// nor when the hand-over has already taken the files from the waiting list.
TEST_F(ServiceProviderTest, ARefusalBeforeTheWindowLeavesNothingWaiting) {
    const QUrl a = file(QStringLiteral("a.txt")), b = file(QStringLiteral("b.txt")),
               c = file(QStringLiteral("c.txt"));
    int asked = 0;
    const auto answer = [&asked](bool take) {
        return [&asked, take] {
            ++asked;
            return take;
        };
    };
    provider->handleFilesFromLaunch({a}, answer(false));
    ASSERT_TRUE(waitUntil([&] { return asked == 1; }));
    EXPECT_EQ(provider->filesWaitingForWindow(), 0);

    // Refused in the same turn as the hand-over that takes the waiting list.
    provider->handleFilesFromLaunch({b}, answer(false));
    provider->handleFilesFromLaunch({c}, answer(true));
    handOver(*provider);
    ASSERT_TRUE(waitUntil([&] { return !calls.empty(); }));
    QTest::qWait(50);
    // One question each for a, b and c; the hand-over does not ask again for files it takes over.
    EXPECT_EQ(asked, 3);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].urls, QList<QUrl>{c});
    EXPECT_EQ(names(state->selectedFiles()), QStringList{"c.txt"});
    EXPECT_EQ(provider->filesWaitingForWindow(), 0);

    // A later window delivers nothing that was refused.
    handOver(*provider);
    QTest::qWait(50);
    EXPECT_EQ(calls.size(), 1u);
}

// Destroyed with steps still queued: they run to their end first, on lists
// that still exist (a sanitizer build reports a use after free otherwise).
TEST(ServiceProviderStateTest, QueuedStepsEndBeforeTheStateIsGone) {
    QList<QUrl> files;
    for (int i = 0; i < 1000; ++i) files << QUrl::fromLocalFile(QStringLiteral("/home/u/%1.pdf").arg(i));
    for (int round = 0; round < 20; ++round) {
        auto state = std::make_unique<ServiceProviderState>();
        for (int i = 0; i < 50; ++i) state->addPendingFiles(files);
        QFuture<ServiceProviderState::HandOver> last = state->setAppState(nullptr);
        state.reset();
        // Checked with no wait after the reset: the destructor itself has to run the queued steps
        // to their end.
        ASSERT_TRUE(last.isFinished());
        // 50 steps of 1000 URLs give 50,000 when no queued step was skipped and the hand-over ran
        // after them.
        EXPECT_EQ(last.result().pendingFiles().size(), 50 * files.size());
    }
}

TEST(IntakeRequestTest, ItemsAndArgumentsGiveLocalFilesOnly) {
    const QString cwd = QStringLiteral("/home/u/work");
    // One text read in two ways. The readings part on relative paths: an argument is resolved
    // against the working folder, a Services item is refused.
    struct Case {
        QString text;
        QString service;   // expected local path for the Services item ("" = none)
        QString argument;  // expected local path for the command-line argument ("" = none)
    };
    // From /home/u/work, ../x/a:b.txt gives /home/u/x/a:b.txt, the colon not being read as the end
    // of a scheme. Four steps up from a folder three levels deep stop at the root, giving /x.txt.
    // A query and fragment on a file URL are cut off.
    const std::vector<Case> cases = {
        {QStringLiteral("/a/b.pdf"), QStringLiteral("/a/b.pdf"), QStringLiteral("/a/b.pdf")},
        {QStringLiteral("file:///a/b%20c.pdf"), QStringLiteral("/a/b c.pdf"), QStringLiteral("/a/b c.pdf")},
        {QStringLiteral("file://localhost/a.pdf?x#y"), QStringLiteral("/a.pdf"), QStringLiteral("/a.pdf")},
        {QStringLiteral("file://server/a.pdf"), {}, {}},
        {QStringLiteral("https://example.com/a.pdf"), {}, {}},
        {QStringLiteral("sftp://host/a.pdf"), {}, {}},
        {QStringLiteral("file:relative.pdf"), {}, {}},
        {QStringLiteral("notes.txt"), {}, QStringLiteral("/home/u/work/notes.txt")},
        {QStringLiteral("../x/a:b.txt"), {}, QStringLiteral("/home/u/x/a:b.txt")},
        {QStringLiteral("./notes.txt"), {}, QStringLiteral("/home/u/work/notes.txt")},
        {QStringLiteral("/a//b/./c.txt"), QStringLiteral("/a/b/c.txt"), QStringLiteral("/a/b/c.txt")},
        {QStringLiteral("file:///a/./b/../c.txt"), QStringLiteral("/a/c.txt"), QStringLiteral("/a/c.txt")},
        {QStringLiteral("../../../../x.txt"), {}, QStringLiteral("/x.txt")},
        {QStringLiteral("plain text with spaces"), {}, QStringLiteral("/home/u/work/plain text with spaces")},
        {QString(), {}, {}},
    };
    for (const Case& c : cases) {
        const auto service = IntakeRequest::serviceItemURL(c.text);
        EXPECT_EQ(service ? service->toLocalFile() : QString(), c.service) << c.text.toStdString();
        const auto argument = IntakeRequest::argumentURL(c.text, cwd);
        EXPECT_EQ(argument ? argument->toLocalFile() : QString(), c.argument) << c.text.toStdString();
    }
}

TEST(IntakeRequestTest, ParentStepsAfterALinkLeaveItsTarget) {
    // work/link -> deep/inner: "link/../a.txt" names deep/a.txt, not work/a.txt.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // The temporary folder may itself lie behind a link; the expected paths are built on the
    // resolved one, so that resolving a parent step cannot make them differ.
    const QString base = QFileInfo(root.path()).canonicalFilePath();
    ASSERT_TRUE(QDir(base).mkpath(QStringLiteral("work")));
    ASSERT_TRUE(QDir(base).mkpath(QStringLiteral("deep/inner")));
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/deep/inner"), base + QStringLiteral("/work/link")));
    const QString work = base + QStringLiteral("/work");
    EXPECT_EQ(IntakeRequest::cleanPath(work + QStringLiteral("/link/../a.txt")),
              base + QStringLiteral("/deep/a.txt"));
    // A single dot needs no link resolved, so the path keeps going through link and is not
    // rewritten to deep/inner.
    EXPECT_EQ(IntakeRequest::cleanPath(work + QStringLiteral("/link/./b.txt")),
              work + QStringLiteral("/link/b.txt"));
    EXPECT_EQ(IntakeRequest::argumentURL(QStringLiteral("./a.txt"), work),
              IntakeRequest::argumentURL(QStringLiteral("a.txt"), work));
}

TEST(IntakeRequestTest, RequestsAreCappedByCountAndSize) {
    EXPECT_TRUE(IntakeRequest::withinLimits(QStringList(1000, QStringLiteral("/a"))));
    EXPECT_FALSE(IntakeRequest::withinLimits(QStringList(1001, QStringLiteral("/a"))));
    // Two halves fill the size limit exactly when it is even, so one more byte goes over; an odd
    // maxBytes would leave room for it.
    const QString big(IntakeRequest::maxBytes / 2, QLatin1Char('x'));
    EXPECT_TRUE(IntakeRequest::withinLimits({big, big}));
    EXPECT_FALSE(IntakeRequest::withinLimits({big, big, QStringLiteral("y")}));
    // Bytes are counted as UTF-8: 'é' takes two.
    EXPECT_FALSE(IntakeRequest::withinLimits({QString(IntakeRequest::maxBytes / 2 + 1, QChar(0xE9))}));

    // All 1200 arguments name the same path, so the limit counts arguments, not distinct files:
    // 1000 are kept and the other 200 are only counted.
    const auto many = LaunchArguments::parse(QStringList(1200, QStringLiteral("/a.pdf")), QStringLiteral("/"));
    EXPECT_EQ(many.files.size(), 1000);
    EXPECT_EQ(many.dropped, 200);
}

TEST(IntakeRequestTest, CommandLineModes) {
    // After -- nothing is read as an option, so the --service behind it becomes the file
    // /w/--service and the mode stays open. The remote URL is dropped.
    const auto open = LaunchArguments::parse({QStringLiteral("a.pdf"), QStringLiteral("https://x/b.pdf"),
                                              QStringLiteral("--"), QStringLiteral("--service")},
                                             QStringLiteral("/w"));
    EXPECT_EQ(open.mode, LaunchArguments::Mode::open);
    EXPECT_EQ(open.files, (QList<QUrl>{QUrl::fromLocalFile("/w/a.pdf"), QUrl::fromLocalFile("/w/--service")}));

    // In service mode the items are kept as raw text and files stays empty; plain text is not
    // sorted out at this point.
    const auto service = LaunchArguments::parse(
        {QStringLiteral("--service"), QStringLiteral("some text"), QStringLiteral("/a.pdf")},
        QStringLiteral("/w"));
    EXPECT_EQ(service.mode, LaunchArguments::Mode::service);
    EXPECT_EQ(service.serviceItems, (QStringList{"some text", "/a.pdf"}));
    EXPECT_TRUE(service.files.isEmpty());
}

}  // namespace
