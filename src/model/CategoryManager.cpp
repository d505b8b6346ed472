/*
 * Keeps the list of categories shown on the page in memory and carries edits to it into the
 * categories file. An add, update or delete first checks its input against the list in memory,
 * then hands changeFile a lambda that repeats the decisive checks on the list read from the file
 * and returns the list to write, or nullopt to write nothing. What the file then holds replaces
 * the list in memory through publish, in the order the page was showing. Loading decides whether
 * edits are possible at all: a load error is remembered in unreadableFile_ and blocks them until a
 * later load or a reset clears it. A reset goes around changeFile, because it writes a backup
 * under the same lock and may replace a file that could not be read.
 */
#include "model/CategoryManager.h"

#include "model/CategoryDefaults.h"
#include "model/PathValidationUtility.h"
#include "model/StructuredLogger.h"
#include "model/UserFolders.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace sorvane {

namespace {

QDateTime now() { return QDateTime::currentDateTimeUtc(); }

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

}  // namespace

QString CategoryManagerError::descriptionOf(Kind kind) {
    // The switch has no default branch, so compilers that warn about unhandled enum values can
    // point out a new Kind that lacks a text.
    switch (kind) {
    case Kind::cacheUnavailable: return QStringLiteral("Category cache is not available");
    case Kind::invalidName: return QStringLiteral("Category name cannot be empty");
    case Kind::invalidPath: return QStringLiteral("Category path cannot be empty");
    case Kind::invalidDescriptions: return QStringLiteral("Category descriptions cannot be empty");
    case Kind::duplicateName: return QStringLiteral("A category with this name already exists");
    case Kind::categoryNotFound: return QStringLiteral("Category not found");
    }
    // Reached only by a value without a case above; what() is then an empty string.
    return {};
}

// The text goes into the base class as UTF-8, which is what description() expects when it turns
// what() back into a QString.
CategoryManagerError::CategoryManagerError(Kind kind)
    : std::runtime_error(descriptionOf(kind).toStdString()), kind_(kind) {}

// A cache manager that cannot be built does not stop construction. The pointer stays null, and
// loading, resetting and changeFile then throw cacheUnavailable, so the page gets the error when
// it first tries to use the file.
CategoryManager::CategoryManager(QObject* parent) : QObject(parent) {
    try {
        cacheManager_ = std::make_unique<CategoryCacheManager>();
        cacheManager_->setLockWaitLimit(lockWaitLimit);
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        StructuredLogger::logError(
            [text] { return QStringLiteral("Failed to initialize CategoryManager cache: ") + text; },
            LogCategory::system);
    }
}

CategoryManager::~CategoryManager() = default;

// Changes only the list in memory; no file is written here. The order set this way still matters
// later, because edits pass a copy of this list to changeFile as the order to show.
void CategoryManager::setCategories(QList<Category> categories) { publish(std::move(categories)); }

// The signal is emitted after the assignment, so a directly connected slot that calls categories()
// sees the new list. References and indexes into the old list must not be used after this call.
void CategoryManager::publish(QList<Category> categories) {
    categories_ = std::move(categories);
    Q_EMIT categoriesChanged();
}

void CategoryManager::setLoading(bool loading) {
    // Setting the same value again emits nothing, so listeners hear only real changes of state.
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    Q_EMIT isLoadingChanged();
}

QString CategoryManager::generateDefaultPath(const QString& name) {
    return PathValidationUtility::appendCategoryName(UserFolders::documents(), name);
}

// Splits at line feed, vertical tab, form feed, carriage return, next line, and the Unicode line
// and paragraph separators. A carriage return followed by a line feed counts as two breaks, and
// the empty piece between them is dropped: "a\r\n\n b " splits into "a", "", "" and " b ", which
// gives the two sentences "a" and "b". Text of nothing but whitespace gives an empty list.
QStringList CategoryManager::descriptionsFromText(const QString& text) {
    static const QRegularExpression lineBreak(
        QStringLiteral("[\\n\\x{000B}\\f\\r\\x{0085}\\x{2028}\\x{2029}]"));
    QStringList result;
    for (const QString& piece : text.split(lineBreak)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) result.append(trimmed);
    }
    return result;
}

// Returns the first match in the shown list, or -1. The index holds only until the list is next
// published or reordered.
qsizetype CategoryManager::indexOf(const QString& name) const {
    for (qsizetype i = 0; i < categories_.size(); ++i) {
        if (sameCategoryName(categories_[i].name, name)) return i;
    }
    return -1;
}

std::optional<Category> CategoryManager::getCategory(const QString& name) const {
    const qsizetype index = indexOf(name);
    if (index < 0) return std::nullopt;
    return categories_[index];
}

QList<Category> CategoryManager::generateDefaultCategories() const {
    QList<Category> result;
    for (const auto& builtIn : CategoryDefaults::getDefaultCategories()) {
        Category category;
        category.name = builtIn.name;
        category.descriptions = builtIn.descriptions;
        category.path = generateDefaultPath(builtIn.name);
        category.updatedAt = now();
        category.embeddingStatus = Category::EmbeddingStatus::pending;
        result.append(category);
    }
    return result;
}

// Takes vectors from the shown list, so it must run before the defaults are published. Name and
// sentences must both match: a default whose sentences the user edited comes back pending and
// without vectors. Path and time are the fresh ones in either case.
QList<Category> CategoryManager::generateDefaultCategoriesPreservingEmbeddings() const {
    QList<Category> result = generateDefaultCategories();
    for (Category& category : result) {
        // Vectors still describe a default whose sentences are unchanged.
        const qsizetype index = indexOf(category.name);
        if (index >= 0 && categories_[index].descriptions == category.descriptions) {
            category.embeddings = categories_[index].embeddings;
            category.embeddingStatus = categories_[index].embeddingStatus;
        }
    }
    return result;
}

// The entries themselves come from onDisk; order contributes only its names. With order B, A, X
// and onDisk A, B, C the result is B, A, C: X is not in the file and is dropped, and C is unknown
// to the page and goes last.
QList<Category> CategoryManager::arrangedLike(const QList<Category>& order, const QList<Category>& onDisk) {
    QList<Category> result;
    result.reserve(onDisk.size());
    // Marks entries already placed, so that none is returned twice. If a name occurs twice in both
    // lists, the second occurrence in order takes the second entry instead of repeating the first.
    QList<bool> taken(onDisk.size(), false);
    for (const Category& shown : order) {
        for (qsizetype i = 0; i < onDisk.size(); ++i) {
            if (!taken[i] && sameCategoryName(onDisk[i].name, shown.name)) {
                taken[i] = true;
                result.append(onDisk[i]);
                break;
            }
        }
    }
    for (qsizetype i = 0; i < onDisk.size(); ++i) {
        if (!taken[i]) result.append(onDisk[i]);
    }
    return result;
}

void CategoryManager::changeFile(const CategoryCacheManager::MergeFn& change, const QList<Category>& order) {
    if (!cacheManager_) throw CategoryManagerError(CategoryManagerError::Kind::cacheUnavailable);
    // Another process may have changed the file since it was loaded: the
    // change goes into the file's own list, and the page shows that list.
    std::optional<QList<Category>> seen;
    try {
        const std::optional<QList<Category>> after =
            cacheManager_->update([&](const std::optional<QList<Category>>& onDisk) {
                // Recorded before change runs, because change may throw, for instance on a
                // duplicate name, and the catch block below needs the list. A file that does not
                // exist counts as an empty list.
                seen = onDisk.value_or(QList<Category>());
                return change(onDisk);
            });
        publish(arrangedLike(order, after.value_or(QList<Category>())));
    } catch (...) {
        // Nothing was written; what the file was found to hold is what it holds.
        if (seen) publish(arrangedLike(categories_, *seen));
        throw;
    }
}

void CategoryManager::refuseIfFileUnreadable() const {
    // Throws a copy and keeps the stored error, so further edits are refused in the same way until
    // a load or reset clears it.
    if (unreadableFile_) throw *unreadableFile_;
}

QCoro::Task<> CategoryManager::loadCategories() {
    // Set before the first check, so each way out of this method, whether by return or by throw,
    // has to set it back to false.
    setLoading(true);
    if (!cacheManager_) {
        setLoading(false);
        throw CategoryManagerError(CategoryManagerError::Kind::cacheUnavailable);
    }
    try {
        QList<Category> loaded;
        try {
            loaded = cacheManager_->load();
            unreadableFile_.reset();
        } catch (const CategoryCacheError& error) {
            // A missing file is the one failure treated as normal: it means first use, and the
            // defaults are written. Other kinds go to the caller, and only loadError is also
            // remembered to block later edits.
            if (error.kind() != CategoryCacheError::Kind::cacheNotFound) {
                if (error.kind() == CategoryCacheError::Kind::loadError) unreadableFile_ = error;
                throw;
            }
            // No file is not an unreadable file. An error remembered from an earlier load must not
            // go on blocking edits.
            unreadableFile_.reset();
            // Another process may write the defaults first; its file is kept.
            const QList<Category> defaults = generateDefaultCategories();
            changeFile(
                [&](const std::optional<QList<Category>>& onDisk) -> std::optional<QList<Category>> {
                    if (onDisk) return std::nullopt;
                    return defaults;
                },
                defaults);
            // The early return skips the reset of the flag at the end of the method.
            setLoading(false);
            co_return;
        }

        // Used twice: on the loaded list, to avoid taking the write lock when nothing needs
        // repair, and again on the list found under the lock.
        const auto needsRepair = [](const QList<Category>& list) {
            return std::any_of(list.cbegin(), list.cend(),
                               [](const Category& category) { return category.path.isEmpty(); });
        };
        if (needsRepair(loaded)) {
            changeFile(
                [&](const std::optional<QList<Category>>& onDisk) -> std::optional<QList<Category>> {
                    // Another process may have repaired or removed the file between the load and
                    // the lock; then nothing is written.
                    if (!onDisk || !needsRepair(*onDisk)) return std::nullopt;
                    QList<Category> repaired = *onDisk;
                    const QDateTime time = now();
                    for (Category& category : repaired) {
                        if (category.path.isEmpty()) category.path = generateDefaultPath(category.name);
                        category.updatedAt = time;
                    }
                    return repaired;
                },
                loaded);
        } else {
            publish(std::move(loaded));
        }
    } catch (...) {
        setLoading(false);
        throw;
    }
    setLoading(false);
}

// The first failing check decides which message the user sees. Whitespace alone counts as empty,
// and a single blank sentence refuses the whole list. The duplicate check here covers only the
// shown list; addCategory repeats it on the file's list.
void CategoryManager::validateCategoryInputs(const QString& name, const QStringList& descriptions,
                                             const QString& path) const {
    using Kind = CategoryManagerError::Kind;
    if (isBlank(name)) throw CategoryManagerError(Kind::invalidName);
    if (isBlank(path)) throw CategoryManagerError(Kind::invalidPath);
    if (descriptions.isEmpty()) throw CategoryManagerError(Kind::invalidDescriptions);
    if (std::any_of(descriptions.cbegin(), descriptions.cend(), isBlank)) {
        throw CategoryManagerError(Kind::invalidDescriptions);
    }
    if (indexOf(name) >= 0) throw CategoryManagerError(Kind::duplicateName);
}

QCoro::Task<> CategoryManager::addCategory(QString name, QStringList descriptions, QString path) {
    // Input errors are reported ahead of an unreadable file, since this call touches nothing on
    // disk.
    validateCategoryInputs(name, descriptions, path);
    refuseIfFileUnreadable();
    Category category;
    category.name = name;
    category.descriptions = descriptions;
    category.path = UserFolders::expandTilde(path);
    category.updatedAt = now();
    category.embeddingStatus = Category::EmbeddingStatus::pending;
    // The new entry is put into the order too, so that it appears right after the categories the
    // user was looking at. With A shown, A and X in the file and N added, the file becomes A, X, N
    // and the page shows A, N, X.
    QList<Category> order = categories_;
    order.append(category);
    changeFile(
        [&](const std::optional<QList<Category>>& onDisk) -> std::optional<QList<Category>> {
            QList<Category> list = onDisk.value_or(QList<Category>());
            const bool taken = std::any_of(list.cbegin(), list.cend(), [&](const Category& other) {
                return sameCategoryName(other.name, name);
            });
            // The name may have been taken in the file since the page loaded it. Throwing here
            // leaves the file unwritten, and changeFile then shows the list that contains the
            // other entry.
            if (taken) throw CategoryManagerError(CategoryManagerError::Kind::duplicateName);
            list.append(category);
            return list;
        },
        order);
    co_return;
}

QCoro::Task<> CategoryManager::addCategory(QString name, QString description, QString path) {
    // The task gets a name before it is awaited, for the reason given in CategoryStore.cpp:
    // temporaries inside a co_await expression are not reliably destroyed once.
    auto task = addCategory(std::move(name), descriptionsFromText(description), std::move(path));
    co_await std::move(task);
}

QCoro::Task<> CategoryManager::updateCategory(QString currentName, QString newName, QStringList newDescriptions,
                                              QString newPath) {
    using Kind = CategoryManagerError::Kind;
    const qsizetype index = indexOf(currentName);
    if (index < 0) throw CategoryManagerError(Kind::categoryNotFound);
    // A new name that matches the current one under sameCategoryName is not a duplicate, since
    // indexOf would find the very entry being edited.
    if (!sameCategoryName(newName, currentName) && indexOf(newName) >= 0) {
        throw CategoryManagerError(Kind::duplicateName);
    }
    refuseIfFileUnreadable();

    // The vectors follow the category as the file holds it now: the
    // classification side may have learned them since the page loaded.
    const auto updatedFrom = [&](const Category& old) {
        // Compares with the entry passed in, so the shown copy and the file's copy are judged
        // separately. A change of path alone, or of a spelling that sameCategoryName treats as
        // equal, keeps vectors and status.
        const bool redo = !sameCategoryName(newName, old.name) || newDescriptions != old.descriptions;
        Category updated;
        updated.name = newName;
        updated.descriptions = newDescriptions;
        updated.path = newPath;
        updated.updatedAt = now();
        if (!redo) {
            updated.embeddings = old.embeddings;
            updated.embeddingStatus = old.embeddingStatus;
        } else {
            // Renamed or re-described: learn again, but keep ready vectors for scoring meanwhile.
            const bool keepVectors =
                !old.embeddings.empty() && old.embeddingStatus == Category::EmbeddingStatus::ready;
            if (keepVectors) updated.embeddings = old.embeddings;
            updated.embeddingStatus = Category::EmbeddingStatus::pending;
        }
        return updated;
    };
    QList<Category> order = categories_;
    // Gives the order the new name, so a renamed category keeps its place. Renaming A to D in A,
    // B, C shows D, B, C; with the old name in the order, D would match nothing and move to the
    // end.
    order[index] = updatedFrom(order[index]);
    changeFile(
        [&](const std::optional<QList<Category>>& onDisk) -> std::optional<QList<Category>> {
            QList<Category> list = onDisk.value_or(QList<Category>());
            const auto named = [&](const QString& wanted) {
                return std::find_if(list.begin(), list.end(),
                                    [&](const Category& c) { return sameCategoryName(c.name, wanted); });
            };
            // The iterator stays valid through the second lookup below: the first call to begin()
            // has already detached list from any shared copy, and nothing is inserted or removed
            // before the entry is overwritten.
            const auto entry = named(currentName);
            if (entry == list.end()) throw CategoryManagerError(Kind::categoryNotFound);
            if (!sameCategoryName(newName, currentName) && named(newName) != list.end()) {
                throw CategoryManagerError(Kind::duplicateName);
            }
            *entry = updatedFrom(*entry);
            return list;
        },
        order);
    co_return;
}

QCoro::Task<> CategoryManager::updateCategory(QString currentName, QString newName, QString newDescription,
                                              QString newPath) {
    auto task = updateCategory(std::move(currentName), std::move(newName), descriptionsFromText(newDescription),
                               std::move(newPath));
    co_await std::move(task);
}

QCoro::Task<> CategoryManager::updateCategory(QString name, std::optional<QString> newDescription,
                                              std::optional<QString> newPath) {
    const qsizetype index = indexOf(name);
    if (index < 0) throw CategoryManagerError(CategoryManagerError::Kind::categoryNotFound);
    // Values not given are filled in from the shown entry, so the four-argument overload does all
    // the checking and saving. The name is passed on as stored, so this form never renames.
    const Category current = categories_[index];
    auto task = updateCategory(name, current.name,
                               newDescription ? descriptionsFromText(*newDescription) : current.descriptions,
                               newPath ? *newPath : current.path);
    co_await std::move(task);
}

QCoro::Task<> CategoryManager::deleteCategory(QString name) {
    const qsizetype index = indexOf(name);
    if (index < 0) throw CategoryManagerError(CategoryManagerError::Kind::categoryNotFound);
    refuseIfFileUnreadable();
    QList<Category> order = categories_;
    order.removeAt(index);
    changeFile(
        [&](const std::optional<QList<Category>>& onDisk) -> std::optional<QList<Category>> {
            // Without a file there is no entry to remove, and a delete does not create one.
            if (!onDisk) return std::nullopt;
            QList<Category> list = *onDisk;
            const auto entry = std::find_if(list.cbegin(), list.cend(),
                                            [&](const Category& c) { return sameCategoryName(c.name, name); });
            // Gone already (another process deleted it): nothing to write.
            if (entry == list.cend()) return std::nullopt;
            list.erase(entry);
            return list;
        },
        order);
    co_return;
}

QCoro::Task<> CategoryManager::removeCategory(QString name) {
    auto task = deleteCategory(std::move(name));
    co_await std::move(task);
}

// Must be called while the write lock is held, so that the list passed in is still what the file
// holds. With A, B shown and B, C in the file, the backup holds A, B, C, and B is the shown
// version.
QString CategoryManager::writeResetBackup(const std::optional<QList<Category>>& onDisk) const {
    // The reset drops what the file holds too: categories another process
    // added since the page read the file go into the backup after the page's.
    QList<Category> kept = categories_;
    for (const Category& category : onDisk.value_or(QList<Category>())) {
        const bool known = std::any_of(kept.cbegin(), kept.cend(), [&](const Category& c) {
            return sameCategoryName(c.name, category.name);
        });
        if (!known) kept.append(category);
    }
    const QByteArray bytes = CategoryCoding::encodeDocument(kept, CategoryCoding::DateForm::iso8601);
    // A second reset within the same second must not replace the first one's
    // backup, which may hold the only copy of the user's own list.
    const QString base = CategoryCacheManager::storageFolder() + QStringLiteral("/categories.json.bak-") +
                         CategoryCacheManager::backupStamp();
    QString path = base;
    // exists() follows links and reports false for a link whose target is missing, so links are
    // tested separately. The suffix starts at 2: three backups with the same stamp end in the
    // stamp, then -2, then -3.
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n) {
        path = base + QLatin1Char('-') + QString::number(n);
    }
    // On disk before the reset's save: after a crash the old list must still be here.
    CategoryCacheManager::writeFileDurably(path, bytes);
    return path;
}

QCoro::Task<> CategoryManager::resetToDefaults() {
    if (!cacheManager_) throw CategoryManagerError(CategoryManagerError::Kind::cacheUnavailable);
    // makePrivateFolder reports failure as a text, and an empty text means success. Stopping here
    // leaves both the file and the shown list unchanged.
    if (const QString error = UserFolders::makePrivateFolder(CategoryCacheManager::storageFolder());
        !error.isEmpty()) {
        throw StorageFileError(error);
    }
    const QList<Category> defaults = generateDefaultCategoriesPreservingEmbeddings();
    // Backup and save under one hold of the write lock: a reset refused for
    // the lock, or whose save fails, leaves no backup behind. The categories
    // file may be one we could not read; it is set aside before it is replaced.
    QString backup;
    try {
        cacheManager_->update(
            [&](const std::optional<QList<Category>>& onDisk) -> std::optional<QList<Category>> {
                if (!categories_.isEmpty()) backup = writeResetBackup(onDisk);
                return defaults;
            },
            CategoryCacheManager::UnreadableFile::setAside);
    } catch (...) {
        // The path is set only once writeResetBackup has returned, so an empty one means there is
        // no finished backup to remove. A failed removal is only logged, so that the caller still
        // receives the error that stopped the reset.
        if (!backup.isEmpty()) {
            QFile file(backup);
            if (!file.remove()) {
                StructuredLogger::logError(
                    [backup, reason = file.errorString()] {
                        return QStringLiteral("The reset's backup %1 was left behind after the failed save: %2")
                            .arg(backup, reason);
                    },
                    LogCategory::system);
            }
        }
        throw;
    }
    // Shown once on disk: a failed save leaves the list as the file has it.
    publish(defaults);
    // The file now holds the defaults, so adding, updating and deleting work again without another
    // load.
    unreadableFile_.reset();
    co_return;
}

}  // namespace sorvane
