#pragma once

#include "model/Category.h"
#include "model/CategoryCacheManager.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace sorvane {

// Errors of the category editing service; what() is the text the page shows.
class CategoryManagerError : public std::runtime_error {
public:
    enum class Kind {
        cacheUnavailable,
        invalidName,
        invalidPath,
        invalidDescriptions,
        duplicateName,
        categoryNotFound
    };

    explicit CategoryManagerError(Kind kind);

    Kind kind() const { return kind_; }
    QString description() const { return QString::fromUtf8(what()); }
    bool operator==(const CategoryManagerError& other) const { return kind_ == other.kind_; }

    static QString descriptionOf(Kind kind);

private:
    Kind kind_;
};

// The service behind the category page: loads the categories file for display
// and carries out every change the user makes through its own
// CategoryCacheManager. Each add, update and delete is applied, under the
// file's write lock, to the list the file holds at that moment (another
// process may have changed it since the load), and the page then shows that
// list; a change that fails leaves the file and, where the file was read, shows
// what it holds. A reset replaces the whole list. It never computes vectors:
// new and changed categories are saved `pending` for the classification side.
//
// Main thread only. The operations are coroutines that never give the thread
// up between their steps (the file work blocks until done). Errors thrown:
// CategoryManagerError, CategoryCacheError, StorageFileError.
//
// When the last load found a categories file it could not read, add, update
// and delete refuse with that load error (their list is not the file's), so
// the user's file is never replaced by them; a reset is still possible and the
// unreadable file is then set aside as a migration backup before it is
// replaced.
class CategoryManager : public QObject {
    Q_OBJECT

public:
    explicit CategoryManager(QObject* parent = nullptr);
    ~CategoryManager() override;

    const QList<Category>& categories() const { return categories_; }
    // The page may reorder the list; every save writes it in its current order.
    void setCategories(QList<Category> categories);
    bool isLoading() const { return isLoading_; }

    QCoro::Task<> loadCategories();

    QCoro::Task<> addCategory(QString name, QStringList descriptions, QString path);
    // `description`: one sentence per line.
    QCoro::Task<> addCategory(QString name, QString description, QString path);

    QCoro::Task<> updateCategory(QString currentName, QString newName, QStringList newDescriptions,
                                 QString newPath);
    QCoro::Task<> updateCategory(QString currentName, QString newName, QString newDescription, QString newPath);
    // Changes only what is given: the descriptions (one per line) and/or the path.
    QCoro::Task<> updateCategory(QString name, std::optional<QString> newDescription,
                                 std::optional<QString> newPath);

    QCoro::Task<> deleteCategory(QString name);
    // Same as deleteCategory.
    QCoro::Task<> removeCategory(QString name);
    // Writes "categories.json.bak-<stamp>" of the current list, then replaces
    // the list by the 7 core defaults (keeping the vectors of unchanged ones),
    // both under one hold of the write lock: a reset that is refused or whose
    // save fails writes nothing, backup included.
    QCoro::Task<> resetToDefaults();

    std::optional<Category> getCategory(const QString& name) const;

    // Splits a multi-line text into trimmed, non-empty sentences.
    static QStringList descriptionsFromText(const QString& text);
    // Documents plus the name as nested folders, never leaving Documents.
    static QString generateDefaultPath(const QString& name);
    // `onDisk` in the order of `order` (matched by name), then the entries that
    // `order` lacks, in file order.
    static QList<Category> arrangedLike(const QList<Category>& order, const QList<Category>& onDisk);

    // How long a change waits for another writer's lock before it is refused:
    // the page waits on the main thread.
    static constexpr std::chrono::milliseconds lockWaitLimit{3000};

Q_SIGNALS:
    void categoriesChanged();
    void isLoadingChanged();

private:
    void publish(QList<Category> categories);
    void setLoading(bool loading);
    void validateCategoryInputs(const QString& name, const QStringList& descriptions,
                                const QString& path) const;
    void refuseIfFileUnreadable() const;
    // Applies `change` to the categories file's current list under the write
    // lock and publishes the file's list afterwards, arranged like `order`.
    void changeFile(const CategoryCacheManager::MergeFn& change, const QList<Category>& order);
    // Writes the reset backup of the list shown and what else `onDisk` holds; returns its path.
    QString writeResetBackup(const std::optional<QList<Category>>& onDisk) const;
    QList<Category> generateDefaultCategories() const;
    QList<Category> generateDefaultCategoriesPreservingEmbeddings() const;
    qsizetype indexOf(const QString& name) const;

    std::unique_ptr<CategoryCacheManager> cacheManager_;
    QList<Category> categories_;
    bool isLoading_ = false;
    std::optional<CategoryCacheError> unreadableFile_;
};

}  // namespace sorvane
