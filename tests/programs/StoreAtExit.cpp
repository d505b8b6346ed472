// sorvane-test-store-at-exit: takes the shared category store, queues loads
// of the categories file (written first, in the home it is given) and returns
// from main() while they run, as a quit in the middle of a category load
// does. Whoever runs it expects a clean end with nothing on standard error.
#include "model/CategoryCacheManager.h"
#include "model/CategoryStore.h"

#include <cstdlib>
#include <vector>

using namespace sorvane;

int main(int argc, char* argv[]) {
    const int loads = argc > 1 ? std::atoi(argv[1]) : 200;

    QList<Category> categories;
    for (int i = 0; i < 12; ++i) {
        Category category;
        category.name = QStringLiteral("Category %1").arg(i);
        category.descriptions = {QStringLiteral("about %1").arg(i), QStringLiteral("more about %1").arg(i)};
        // Small vectors keep each load short, so that loads follow each
        // other closely whenever the exit comes.
        category.embeddings = {std::vector<float>(4, 0.25f), std::vector<float>(4, 0.5f)};
        category.path = QStringLiteral("/srv/%1").arg(i);
        category.updatedAt = QDateTime::fromSecsSinceEpoch(1700000000 + i, Qt::UTC);
        category.embeddingStatus = Category::EmbeddingStatus::ready;
        categories.append(category);
    }
    CategoryCacheManager().save(categories);

    const std::shared_ptr<CategoryStore> store = CategoryStore::shared();
    for (int i = 0; i < loads; ++i) {
        auto load = store->reloadFromCache();  // left running
    }
    return 0;
}
