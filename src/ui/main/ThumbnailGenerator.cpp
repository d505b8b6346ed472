/*
 * Serves thumbnails and icons from one in-memory cache in three steps: look up on the actor, make
 * the picture elsewhere, store on the actor. Thumbnails are made on the decoding pool and icons on
 * the GUI thread, so other calls can use the actor meanwhile. The cache and the access log hold
 * the same keys, and the helpers that touch them take no lock, so they must run through m_actor. A
 * failed attempt to make a picture is logged, gives a null image and is not cached, so the next
 * call tries again.
 */
#include "ui/main/ThumbnailGenerator.h"

#include "model/StructuredLogger.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>

namespace sorvane::ui {

namespace {

QString pathOf(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : url.path(); }

QString fileNameOf(const QString& path) { return QFileInfo(path).fileName(); }

void logUi(const QString& message) {
    StructuredLogger::logError([message] { return message; }, LogCategory::ui);
}

// Keeps a file's icon apart from its thumbnail in the shared cache: "/a/b.pdf" holds the
// thumbnail, "sysicon:/a/b.pdf" the icon.
const QString kIconPrefix = QStringLiteral("sysicon:");

}  // namespace

ThumbnailGenerator::Environment ThumbnailGenerator::Environment::system() {
    Environment environment;
    environment.makeThumbnail = [](const QString& path, FileType type) {
        return ThumbnailSources::thumbnail(path, type);
    };
    environment.makeIcon = [](const QString& path) { return ThumbnailSources::systemIcon(path); };
    // No date for a file that is gone or has no valid time: the lookup then counts as a miss, and
    // the store keeps nothing.
    environment.modificationDate = [](const QString& path) -> std::optional<QDateTime> {
        const QFileInfo info(path);
        if (!info.exists()) return std::nullopt;
        const QDateTime date = info.lastModified();
        if (!date.isValid()) return std::nullopt;
        return date;
    };
    environment.now = [] { return QDateTime::currentDateTimeUtc(); };
    return environment;
}

ThumbnailGenerator::ThumbnailGenerator(Environment environment) : m_environment(std::move(environment)) {}

ThumbnailGenerator::~ThumbnailGenerator() = default;

ThumbnailGenerator& ThumbnailGenerator::shared() {
    static ThumbnailGenerator* instance = new ThumbnailGenerator();  // lives to the end
    return *instance;
}

bool ThumbnailGenerator::supportsThumbnail(FileType type) {
    switch (type) {
    case FileType::pdf:
    case FileType::rtf:
    case FileType::epub:
    case FileType::word:
    case FileType::excel:
    case FileType::powerpoint:
    case FileType::image: return true;
    default: return false;
    }
}

// Tells a missing file from a miss, because the caller goes on to decode only after a miss.
ThumbnailGenerator::Lookup ThumbnailGenerator::lookUpThumbnail(const QString& path) {
    if (!QFileInfo::exists(path)) {
        logUi(QStringLiteral("File not found for thumbnail generation: ") + path);
        return {LookupState::missing, {}};
    }
    const auto entry = m_cache.constFind(path);
    if (entry != m_cache.constEnd()) {
        const std::optional<QDateTime> current = m_environment.modificationDate(path);
        // An entry dated 10:00 serves a file dated 10:00 or earlier; a file saved at 10:01 is a
        // miss.
        if (current && entry->modificationDate >= *current) {
            m_accessLog.insert(path, m_environment.now());
            return {LookupState::hit, entry->image};
        }
    }
    // A stale entry stays until the new picture overwrites it.
    return {LookupState::miss, {}};
}

void ThumbnailGenerator::storeThumbnail(const QString& path, const QImage& image) {
    const std::optional<QDateTime> date = m_environment.modificationDate(path);
    if (!date) return;  // without a date the entry could never be checked
    // Room is made before the insert, so a new key brings a full cache from 99 back to 100
    // entries, never to 101.
    evictLRUIfNeeded();
    m_cache.insert(path, Entry{image, *date});
    m_accessLog.insert(path, m_environment.now());
}

void ThumbnailGenerator::evictLRUIfNeeded() {
    if (m_cache.size() < maxCacheSize) return;
    // In key order; a later entry wins only when strictly older, so among
    // equal dates the first key goes.
    auto candidate = m_accessLog.constEnd();
    for (auto it = m_accessLog.constBegin(); it != m_accessLog.constEnd(); ++it) {
        // With a at 10:05, b at 10:01 and c at 10:01, the candidate moves from a to b and stays
        // there.
        if (candidate == m_accessLog.constEnd() || it.value() < candidate.value()) candidate = it;
    }
    if (candidate == m_accessLog.constEnd()) return;
    // A copy, since removing the log entry ends the iterator that the key comes from.
    const QString key = candidate.key();
    m_cache.remove(key);
    m_accessLog.remove(key);
}

QCoro::Task<QImage> ThumbnailGenerator::generateThumbnail(const QUrl& fileURL, FileType fileType) {
    if (!supportsThumbnail(fileType)) co_return QImage();
    // The URL is read before the first co_await; the caller's object may be gone once the
    // coroutine has been suspended.
    const QString path = pathOf(fileURL);

    QFuture<Lookup> lookingUp = m_actor.run([this, path] { return lookUpThumbnail(path); });
    const Lookup found = co_await lookingUp;
    if (found.state != LookupState::miss) co_return found.image;

    // The request runs on the decoding pool, like the system's own queue, so
    // other calls reach the actor meanwhile.
    auto make = m_environment.makeThumbnail;
    // The task holds copies and not `this`, so the pool's thread never touches the generator or
    // its maps.
    QFuture<ThumbnailSources::Outcome> making = QtConcurrent::run(
        ThumbnailSources::decodePool(), [make, path, fileType] { return make(path, fileType); });
    const ThumbnailSources::Outcome outcome = co_await making;
    if (outcome.image.isNull()) {
        // An empty error means there was nothing to show, such as a book without a cover.
        if (!outcome.error.isEmpty())
            logUi(QStringLiteral("Thumbnail generation failed for ") + fileNameOf(path) + QStringLiteral(": ") +
                  outcome.error);
        else logUi(QStringLiteral("No thumbnail representation for ") + fileNameOf(path));
        co_return QImage();
    }

    const QImage image = outcome.image;
    QFuture<void> storing = m_actor.run([this, path, image] { storeThumbnail(path, image); });
    co_await storing;
    co_return image;
}

QCoro::Task<QImage> ThumbnailGenerator::generateSystemIcon(const QUrl& fileURL) {
    const QString path = pathOf(fileURL);
    const QString key = kIconPrefix + path;

    QFuture<QImage> lookingUp = m_actor.run([this, key] {
        const auto entry = m_cache.constFind(key);
        // A null image can stand for "not cached" because null icons are refused before the store.
        if (entry == m_cache.constEnd()) return QImage();
        // Icons never go stale.
        m_accessLog.insert(key, m_environment.now());
        return entry->image;
    });
    const QImage cached = co_await lookingUp;
    if (!cached.isNull()) co_return cached;

    QImage icon;
    // A blocking queued call to the thread it is made from would deadlock, so the GUI thread makes
    // the icon directly.
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        icon = m_environment.makeIcon(path);
    } else {
        // Blocks until the icon is made, which keeps the captured references valid.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { icon = m_environment.makeIcon(path); },
            Qt::BlockingQueuedConnection);
    }
    if (icon.isNull() || icon.width() <= 0 || icon.height() <= 0) {
        logUi(QStringLiteral("Invalid system icon for ") + fileNameOf(path));
        co_return QImage();
    }

    QFuture<void> storing = m_actor.run([this, key, icon] {
        evictLRUIfNeeded();
        const QDateTime now = m_environment.now();
        // The date only fills the entry's field: the icon lookup does not compare it with the
        // file.
        m_cache.insert(key, Entry{icon, now});
        m_accessLog.insert(key, now);
    });
    co_await storing;
    co_return icon;
}

QMap<QString, QDateTime> ThumbnailGenerator::accessLogSnapshot() const {
    return m_actor.runSync([this] { return m_accessLog; });
}

}  // namespace sorvane::ui
