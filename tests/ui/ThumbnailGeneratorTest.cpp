// The thumbnail generator's cache rules and log lines, with the system's
// thumbnail request, icon, clock and file dates replaced.
#include "platform/Async.h"
#include "support/TestSupport.h"
#include "ui/main/ThumbnailGenerator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace sorvane::ui {
namespace {

// A flat colour lets a test tell which answer a picture came from by reading the single pixel at
// (0, 0).
QImage solid(QColor colour, int side = 8) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// A generator whose request, icon, clock and file dates the test controls.
struct Rig {
    // Held through a shared pointer that the generator's callbacks also own, so a test can change
    // an answer between two calls and the next callback sees it.
    struct Shared {
        std::atomic<int> requests{0};
        std::atomic<int> icons{0};
        // What the next request answers; empty colour = no picture.
        QColor answer = Qt::red;
        // Passed on beside the picture whatever `answer` is. With no picture, a text here gives
        // the "failed" log line and an empty one gives the "no representation" line.
        QString error;
        QImage icon = solid(Qt::gray);
        // A file's date: absent from the map = unreadable. Default: epoch + 1000 s.
        QHash<QString, std::optional<QDateTime>> dates;
        QDateTime now = QDateTime::fromSecsSinceEpoch(5000, Qt::UTC);
        // While true, each reading of the clock moves it on by one second, so later uses get later
        // times. Set to false, entries tie on last use.
        bool tickClock = true;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::unique_ptr<ThumbnailGenerator> generator;
    QTemporaryDir dir;

    Rig() {
        ThumbnailGenerator::Environment environment;
        // The callbacks capture this copy of the pointer by value rather than `this`, so they
        // depend on the shared state and not on the rig itself.
        auto s = shared;
        environment.makeThumbnail = [s](const QString&, FileType) {
            ++s->requests;
            ThumbnailSources::Outcome outcome;
            // A default-constructed QColor is invalid, which leaves the outcome's image null.
            if (s->answer.isValid()) outcome.image = solid(s->answer);
            outcome.error = s->error;
            return outcome;
        };
        environment.makeIcon = [s](const QString&) {
            ++s->icons;
            return s->icon;
        };
        environment.modificationDate = [s](const QString& path) -> std::optional<QDateTime> {
            // A path without an entry falls through to the default of 1000 s. It is an entry
            // holding nullopt that makes a date unreadable.
            if (s->dates.contains(path)) return s->dates.value(path);
            return QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
        };
        environment.now = [s] {
            // The time is returned before the step: the first reading gives 5000 s, the second
            // 5001 s.
            const QDateTime now = s->now;
            if (s->tickClock) s->now = s->now.addSecs(1);
            return now;
        };
        generator = std::make_unique<ThumbnailGenerator>(environment);
    }

    // An empty file is enough, since the pictures come from `makeThumbnail` above. The file has to
    // be there only for the generator's own existence check.
    QString file(const QString& name) {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return path;
    }
    // Waits for the result, so a test can read the counters, the log and the access times straight
    // after the call.
    QImage thumbnail(const QString& path, FileType type = FileType::pdf) {
        return runToCompletion(generator->generateThumbnail(QUrl::fromLocalFile(path), type));
    }
    QImage icon(const QString& path) {
        return runToCompletion(generator->generateSystemIcon(QUrl::fromLocalFile(path)));
    }
    // Last use by cache key: a thumbnail's key is the plain path, an icon's is "sysicon:" followed
    // by the path.
    QMap<QString, QDateTime> log() const { return generator->accessLogSnapshot(); }
};

TEST(ThumbnailGenerator, KindsWithoutThumbnailsGiveNoneAtOnceWithoutLogOrCache) {
    Rig rig;
    test::LogCapture capture;
    const QString path = rig.file(QStringLiteral("notes.txt"));
    for (FileType type : {FileType::text, FileType::markdown, FileType::html, FileType::csv,
                          FileType::unsupported}) {
        EXPECT_TRUE(rig.thumbnail(path, type).isNull());
    }
    // Not even the existence check runs: a missing file is not logged.
    EXPECT_TRUE(rig.thumbnail(rig.dir.filePath(QStringLiteral("gone.txt")), FileType::text).isNull());
    EXPECT_EQ(rig.shared->requests, 0);
    EXPECT_TRUE(capture.lines().isEmpty());
    EXPECT_TRUE(rig.log().isEmpty());
    for (FileType type : {FileType::pdf, FileType::rtf, FileType::epub, FileType::word,
                          FileType::excel, FileType::powerpoint, FileType::image})
        EXPECT_TRUE(ThumbnailGenerator::supportsThumbnail(type));
}

TEST(ThumbnailGenerator, HitRenewsLastUseAndAChangedFileIsMadeAgain) {
    Rig rig;
    const QString path = rig.file(QStringLiteral("a.pdf"));
    EXPECT_EQ(rig.thumbnail(path).pixelColor(0, 0), QColor(Qt::red));
    const QDateTime stored = rig.log().value(path);

    // From here on a red picture can come only from the cache, as a new request would give blue.
    rig.shared->answer = Qt::blue;
    EXPECT_EQ(rig.thumbnail(path).pixelColor(0, 0), QColor(Qt::red));  // same date: hit
    EXPECT_EQ(rig.shared->requests, 1);
    // Needs the ticking clock: with a stopped one, both times would be equal.
    EXPECT_GT(rig.log().value(path), stored);

    // An entry newer than the file is a hit too.
    rig.shared->dates[path] = QDateTime::fromSecsSinceEpoch(999, Qt::UTC);
    EXPECT_EQ(rig.thumbnail(path).pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(rig.shared->requests, 1);

    // Modified after it was stored: made again, and the entry is overwritten.
    rig.shared->dates[path] = QDateTime::fromSecsSinceEpoch(2000, Qt::UTC);
    // The file's date is weighed against the date the file had when its entry was made, not
    // against the clock. The entry was stored at 5000 s or later, yet 2000 counts as newer because
    // the recorded date is 1000; 999 did not.
    EXPECT_EQ(rig.thumbnail(path).pixelColor(0, 0), QColor(Qt::blue));
    rig.shared->answer = Qt::green;
    // Blue although a request would now give green: the remade picture was stored under the new
    // date, so the request count stays at 2.
    EXPECT_EQ(rig.thumbnail(path).pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(rig.shared->requests, 2);
    EXPECT_EQ(rig.log().size(), 1);
}

TEST(ThumbnailGenerator, UnreadableDateMakesAFreshPictureEveryTimeAndCachesNothing) {
    Rig rig;
    const QString path = rig.file(QStringLiteral("a.pdf"));
    // Puts an entry without a date in the map. With no date to compare, a stored picture could not
    // be checked for freshness, so both calls below make a request.
    rig.shared->dates[path] = std::nullopt;
    EXPECT_FALSE(rig.thumbnail(path).isNull());
    EXPECT_FALSE(rig.thumbnail(path).isNull());
    EXPECT_EQ(rig.shared->requests, 2);
    EXPECT_TRUE(rig.log().isEmpty());
}

TEST(ThumbnailGenerator, MissingFileIsLoggedAndTheCacheIsNotConsulted) {
    Rig rig;
    test::LogCapture capture;
    const QString path = rig.file(QStringLiteral("a.pdf"));
    ASSERT_FALSE(rig.thumbnail(path).isNull());
    // The replaced date callback still answers 1000 s for the removed file, so only the check on
    // disk can notice that it is gone.
    QFile::remove(path);
    EXPECT_TRUE(rig.thumbnail(path).isNull());
    EXPECT_TRUE(capture.contains(QStringLiteral("[UI] File not found for thumbnail generation: ") + path))
        << capture.lines().join('\n').toStdString();
    EXPECT_EQ(rig.shared->requests, 1);
}

TEST(ThumbnailGenerator, FailedRequestsAreLoggedAndNotCached) {
    struct Case {
        QColor answer;
        QString error;
        QString line;
    };
    // The space in "a b.pdf" shows that the log gives the plain file name, without its folder and
    // without percent-encoding.
    const Case cases[] = {
        {QColor(), QStringLiteral("Not a readable PDF document"),
         QStringLiteral("Thumbnail generation failed for a b.pdf: Not a readable PDF document")},
        {QColor(), QString(), QStringLiteral("No thumbnail representation for a b.pdf")},
    };
    for (const Case& c : cases) {
        Rig rig;
        test::LogCapture capture;
        const QString path = rig.file(QStringLiteral("a b.pdf"));
        rig.shared->answer = c.answer;
        rig.shared->error = c.error;
        EXPECT_TRUE(rig.thumbnail(path).isNull());
        EXPECT_TRUE(capture.contains(c.line)) << capture.lines().join('\n').toStdString();
        EXPECT_EQ(capture.lines().size(), 1);
        EXPECT_TRUE(rig.log().isEmpty());
    }
}

TEST(ThumbnailGenerator, EvictsTheLeastRecentlyUsedOnlyWhenFull) {
    // One below the limit of 100 entries and exactly at it. With 99 the new thumbnail fits and
    // /f/001 stays; with 100 it has to push /f/001 out.
    for (int filled : {99, 100}) {
        Rig rig;
        // Icons fill the cache: they need no files. Entry 0 is used first,
        // then served again last, so entry 1 becomes the least recently used.
        for (int i = 0; i < filled; ++i)
            ASSERT_FALSE(rig.icon(QStringLiteral("/f/%1").arg(i, 3, 10, QLatin1Char('0'))).isNull());
        // A hit, so the size stays at `filled` and only the last use of entry 0 moves.
        ASSERT_FALSE(rig.icon(QStringLiteral("/f/000")).isNull());
        ASSERT_EQ(rig.log().size(), filled);

        ASSERT_FALSE(rig.thumbnail(rig.file(QStringLiteral("new.pdf"))).isNull());
        const QMap<QString, QDateTime> log = rig.log();
        EXPECT_EQ(log.size(), std::min(filled + 1, 100)) << filled;
        EXPECT_TRUE(log.contains(QStringLiteral("sysicon:/f/000")));
        EXPECT_EQ(log.contains(QStringLiteral("sysicon:/f/001")), filled == 99) << filled;
        EXPECT_TRUE(log.contains(rig.dir.filePath(QStringLiteral("new.pdf"))));
    }
}

TEST(ThumbnailGenerator, AmongEqualLastUsesTheFirstKeyGoesAndStoringAKnownKeyStillEvicts) {
    Rig rig;
    rig.shared->tickClock = false;  // every entry has the same last use
    for (int i = 0; i < 99; ++i) rig.icon(QStringLiteral("/f/%1").arg(i, 3, 10, QLatin1Char('0')));
    const QString path = rig.file(QStringLiteral("a.pdf"));
    rig.thumbnail(path);
    ASSERT_EQ(rig.log().size(), 100);

    rig.icon(QStringLiteral("/g/new"));
    QMap<QString, QDateTime> log = rig.log();
    EXPECT_EQ(log.size(), 100);
    // Keys are walked in order: the path of the temporary folder sorts before
    // "sysicon:", so the thumbnail entry is met first and goes.
    EXPECT_FALSE(log.contains(path));
    EXPECT_TRUE(log.contains(QStringLiteral("sysicon:/f/000")));

    // A stale entry being replaced still makes room first.
    rig.shared->tickClock = true;
    // Makes the thumbnail's next use later than the icons' shared time. Without the step its first
    // clock reading could tie with them, and its key, first in order, would be the one to go.
    rig.shared->now = rig.shared->now.addSecs(10);
    rig.thumbnail(path);  // evicts sysicon:/f/000
    rig.shared->dates[path] = QDateTime::fromSecsSinceEpoch(3000, Qt::UTC);
    rig.thumbnail(path);  // stale: evicts sysicon:/f/001, then overwrites
    log = rig.log();
    // 100 entries, less the evicted /f/001, and the overwrite adds none: 99.
    EXPECT_EQ(log.size(), 99);
    EXPECT_TRUE(log.contains(path));
    EXPECT_FALSE(log.contains(QStringLiteral("sysicon:/f/001")));
    EXPECT_TRUE(log.contains(QStringLiteral("sysicon:/f/002")));
}

TEST(ThumbnailGenerator, IconsAreServedFromTheCacheEvenAfterTheFileChangedOrVanished) {
    Rig rig;
    test::LogCapture capture;
    const QString path = rig.file(QStringLiteral("photo.png"));
    rig.shared->answer = QColor();
    rig.shared->error = QStringLiteral("broken");
    EXPECT_TRUE(rig.thumbnail(path, FileType::image).isNull());
    EXPECT_FALSE(rig.icon(path).isNull());
    QFile::remove(path);
    // A second look-up of the icon would now give a null image, so the non-null result below has
    // to be the cached one.
    rig.shared->icon = QImage();
    EXPECT_FALSE(rig.icon(path).isNull());
    EXPECT_EQ(rig.shared->icons, 1);

    // A later successful request adds a thumbnail entry beside the icon entry.
    rig.file(QStringLiteral("photo.png"));
    rig.shared->answer = Qt::red;
    EXPECT_FALSE(rig.thumbnail(path, FileType::image).isNull());
    // The earlier failed request left no entry, and the map lists its keys in order, the path
    // before "sysicon:".
    EXPECT_EQ(rig.log().keys(), (QStringList{path, QStringLiteral("sysicon:") + path}));
}

TEST(ThumbnailGenerator, AnIconWithoutAreaIsLoggedAndNotCached) {
    Rig rig;
    test::LogCapture capture;
    rig.shared->icon = QImage();
    // The path does not exist, and no missing-file line is expected: icons are made without the
    // existence check that thumbnails go through.
    EXPECT_TRUE(rig.icon(QStringLiteral("/nowhere/thing.xyz")).isNull());
    EXPECT_TRUE(capture.contains(QStringLiteral("[UI] Invalid system icon for thing.xyz")))
        << capture.lines().join('\n').toStdString();
    EXPECT_TRUE(rig.log().isEmpty());
}

}  // namespace
}  // namespace sorvane::ui
