#pragma once

#include "model/FileType.h"
#include "platform/Async.h"
#include "ui/main/ThumbnailSources.h"

#include <QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QMap>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace sorvane::ui {

// The thumbnail service of the main window: an actor (its maps are touched
// only on its own serial executor) with one process-wide instance. It makes
// thumbnails of documents and pictures and, as the fallback, the file's icon,
// both as QImage away from the GUI thread (icons excepted: Qt's icon loader
// belongs to the GUI thread), and keeps at most 100 of them in memory, the
// least recently used leaving first. Nothing is written to disk.
//
// Start the coroutines on the GUI thread and await them there.
class ThumbnailGenerator {
public:
    // What the generator asks of the system, replaceable in tests.
    struct Environment {
        // The thumbnail request; runs on the decoding pool.
        std::function<ThumbnailSources::Outcome(const QString& path, FileType type)> makeThumbnail;
        // The file's icon; runs on the GUI thread.
        std::function<QImage(const QString& path)> makeIcon;
        std::function<std::optional<QDateTime>(const QString& path)> modificationDate;
        std::function<QDateTime()> now;

        static Environment system();
    };

    static constexpr qreal maxThumbnailDimension = 64;
    static constexpr QSize thumbnailSize{64, 64};
    static constexpr qreal scale = 2;
    static constexpr int maxCacheSize = 100;

    explicit ThumbnailGenerator(Environment environment = Environment::system());
    ~ThumbnailGenerator();
    ThumbnailGenerator(const ThumbnailGenerator&) = delete;
    ThumbnailGenerator& operator=(const ThumbnailGenerator&) = delete;

    // Created on first use and kept for the life of the process.
    static ThumbnailGenerator& shared();

    // The kinds that can have a thumbnail of their own.
    static bool supportsThumbnail(FileType type);

    // The file's thumbnail (at most 128 x 128 pixels), or a null image.
    QCoro::Task<QImage> generateThumbnail(const QUrl& fileURL, FileType fileType);
    // The file's icon at 64 x 64 points (128 x 128 pixels), or a null image.
    QCoro::Task<QImage> generateSystemIcon(const QUrl& fileURL);

    // A snapshot of the cache, for tests and diagnostics: key -> last use.
    QMap<QString, QDateTime> accessLogSnapshot() const;

private:
    struct Entry {
        QImage image;
        QDateTime modificationDate;
    };
    enum class LookupState { missing, hit, miss };
    struct Lookup {
        LookupState state = LookupState::miss;
        QImage image;
    };

    Lookup lookUpThumbnail(const QString& path);
    void storeThumbnail(const QString& path, const QImage& image);
    void evictLRUIfNeeded();

    Environment m_environment;
    QMap<QString, Entry> m_cache;
    QMap<QString, QDateTime> m_accessLog;
    // Last member: destroyed first, so queued work ends while the maps live.
    mutable SerialExecutor m_actor{QStringLiteral("ThumbnailGenerator")};
};

}  // namespace sorvane::ui
