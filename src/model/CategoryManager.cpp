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
    switch (kind) {
    case Kind::cacheUnavailable: return QStringLiteral("Category cache is not available");
    case Kind::invalidName: return QStringLiteral("Category name cannot be empty");
    case Kind::invalidPath: return QStringLiteral("Category path cannot be empty");
    case Kind::invalidDescriptions: return QStringLiteral("Category descriptions cannot be empty");
    case Kind::duplicateName: return QStringLiteral("A category with this name already exists");
    case Kind::categoryNotFound: return QStringLiteral("Category not found");
    }
    return {};
}

CategoryManagerError::CategoryManagerError(Kind kind)
    : std::runtime_error(descriptionOf(kind).toStdString()), kind_(kind) {}

CategoryManager::CategoryManager(QObject* parent) : QObject(parent) {
    try {
        cacheManager_ = std::make_unique<CategoryCacheManager>();
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        StructuredLogger::logError(
            [text] { return QStringLiteral("Failed to initialize CategoryManager cache: ") + text; },
            LogCategory::system);
    }
}

CategoryManager::~CategoryManager() = default;

void CategoryManager::setCategories(QList<Category> categories) { publish(std::move(categories)); }

void CategoryManager::publish(QList<Category> categories) {
    categories_ = std::move(categories);
    Q_EMIT categoriesChanged();
}

void CategoryManager::setLoading(bool loading) {
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    Q_EMIT isLoadingChanged();
}

QString CategoryManager::generateDefaultPath(const QString& name) {
    return PathValidationUtility::appendCategoryName(UserFolders::documents(), name);
}

QStringList CategoryManager::descriptionsFromText(const QString& text) {
    static const QRegularExpression lineBreak(QStringLiteral("[\\n\\x{000B}\\f\\r\\x{0085}\\x{2028}\\x{2029}]"));
    QStringList result;
    for (const QString& piece : text.split(lineBreak)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) result.append(trimmed);
    }
    return result;
}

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

void CategoryManager::saveCategories() {
    if (!cacheManager_) throw CategoryManagerError(CategoryManagerError::Kind::cacheUnavailable);
    cacheManager_->save(categories_);
}

void CategoryManager::refuseIfFileUnreadable() const {
    if (unreadableFile_) throw *unreadableFile_;
}

QCoro::Task<> CategoryManager::loadCategories() {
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
            if (error.kind() != CategoryCacheError::Kind::cacheNotFound) {
                if (error.kind() == CategoryCacheError::Kind::loadError) unreadableFile_ = error;
                throw;
            }
            unreadableFile_.reset();
            publish(generateDefaultCategories());
            saveCategories();
            setLoading(false);
            co_return;
        }

        const bool needsRepair = std::any_of(loaded.cbegin(), loaded.cend(),
                                             [](const Category& category) { return category.path.isEmpty(); });
        if (needsRepair) {
            const QDateTime time = now();
            for (Category& category : loaded) {
                if (category.path.isEmpty()) category.path = generateDefaultPath(category.name);
                category.updatedAt = time;
            }
            publish(std::move(loaded));
            saveCategories();
        } else {
            publish(std::move(loaded));
        }
    } catch (...) {
        setLoading(false);
        throw;
    }
    setLoading(false);
}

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
    validateCategoryInputs(name, descriptions, path);
    refuseIfFileUnreadable();
    Category category;
    category.name = name;
    category.descriptions = descriptions;
    category.path = UserFolders::expandTilde(path);
    category.updatedAt = now();
    category.embeddingStatus = Category::EmbeddingStatus::pending;
    QList<Category> updated = categories_;
    updated.append(category);
    publish(std::move(updated));
    saveCategories();
    co_return;
}

QCoro::Task<> CategoryManager::addCategory(QString name, QString description, QString path) {
    auto task = addCategory(std::move(name), descriptionsFromText(description), std::move(path));
    co_await std::move(task);
}

QCoro::Task<> CategoryManager::updateCategory(QString currentName, QString newName,
                                              QStringList newDescriptions, QString newPath) {
    const qsizetype index = indexOf(currentName);
    if (index < 0) throw CategoryManagerError(CategoryManagerError::Kind::categoryNotFound);
    if (!sameCategoryName(newName, currentName) && indexOf(newName) >= 0) {
        throw CategoryManagerError(CategoryManagerError::Kind::duplicateName);
    }
    refuseIfFileUnreadable();

    const Category& old = categories_[index];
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
    QList<Category> list = categories_;
    list[index] = std::move(updated);
    publish(std::move(list));
    saveCategories();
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
    QList<Category> list = categories_;
    list.removeAt(index);
    publish(std::move(list));
    saveCategories();
    co_return;
}

QCoro::Task<> CategoryManager::removeCategory(QString name) {
    auto task = deleteCategory(std::move(name));
    co_await std::move(task);
}

void CategoryManager::writeResetBackup() const {
    if (!cacheManager_ || categories_.isEmpty()) return;
    const QString stamp = CategoryCacheManager::backupStamp();
    const QString folder = CategoryCacheManager::storageFolder();
    if (const QString error = UserFolders::makePrivateFolder(folder); !error.isEmpty()) {
        throw StorageFileError(error);
    }
    const QByteArray bytes = CategoryCoding::encodeDocument(categories_, CategoryCoding::DateForm::iso8601);
    // A second reset within the same second must not replace the first one's
    // backup, which may hold the only copy of the user's own list.
    const QString base = folder + QStringLiteral("/categories.json.bak-") + stamp;
    QString path = base;
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n) {
        path = base + QLatin1Char('-') + QString::number(n);
    }
    // On disk before the reset's save: after a crash the old list must still be here.
    CategoryCacheManager::writeFileDurably(path, bytes);
}

QCoro::Task<> CategoryManager::resetToDefaults() {
    writeResetBackup();
    publish(generateDefaultCategoriesPreservingEmbeddings());
    // The categories file may be one we could not read; the cache manager sets
    // such a file aside before it replaces it.
    saveCategories();
    unreadableFile_.reset();
    co_return;
}

}  // namespace sorvane
