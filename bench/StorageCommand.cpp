// sorvane-bench storage: cost of the categories file for a large list.
#include "BenchCommand.h"
#include "BenchSupport.h"

#include "model/CategoryCacheManager.h"
#include "model/SettingsManager.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace sorvane::bench;

using namespace sorvane;

// Measures saving and loading a generated category list, then looking up category folders, and
// prints one JSON line per operation. sampleCategories builds the list in memory; runStorage saves
// it repeatedly inside a scratch home, loads it back and queries a SettingsManager created
// afterwards. The order matters: the loads and the folder check depend on the file the saves left
// behind. A wrong result or a thrown standard exception ends the run with status 1.
QList<Category> sampleCategories(int count, int vectors, int dimensions) {
    QList<Category> list;
    for (int i = 0; i < count; ++i) {
        Category category;
        category.name = QStringLiteral("Category %1").arg(i);
        // Each description gets its vector in the same pass, so descriptions and embeddings share
        // their indexes.
        for (int d = 0; d < vectors; ++d) {
            category.descriptions.append(
                QStringLiteral("Description sentence %1 of category %2").arg(d).arg(i));
            std::vector<float> vector(static_cast<size_t>(dimensions));
            // Repeatable values from -0.5 to just under 0.5. For i = 1, d = 1, k = 0 the remainder
            // is 38, giving 38 / 997 - 0.5, about -0.462. With 384 dimensions, fewer than 997, no
            // value repeats within a vector.
            for (int k = 0; k < dimensions; ++k)
                vector[size_t(k)] = float((i * 31 + d * 7 + k) % 997) / 997.0f - 0.5f;
            category.embeddings.push_back(std::move(vector));
        }
        category.path = QStringLiteral("/srv/documents/Category %1").arg(i);
        category.updatedAt = QDateTime::currentDateTimeUtc();
        category.embeddingStatus = Category::EmbeddingStatus::ready;
        list.append(category);
    }
    return list;
}

int runStorage(const QStringList& args) {
    // At least one round is needed, since the minimum is taken from both lists of times.
    const int rounds = args.isEmpty() ? 5 : std::max(1, args.first().toInt());
    // Work on a throw-away categories file, never the user's own.
    const ScratchHome home;
    if (!home.isValid()) {
        std::fprintf(stderr, "storage: cannot create a temporary folder\n");
        return 1;
    }

    int status = 0;
    try {
        // The count 50 is repeated in the JSON lines and assumed by the lookup loop below, so
        // change them together.
        const QList<Category> list = sampleCategories(50, 3, 384);
        CategoryCacheManager manager;
        QElapsedTimer timer;

        std::vector<double> saves;
        for (int r = 0; r < rounds; ++r) {
            timer.start();
            manager.save(list);
            saves.push_back(elapsedMs(timer));
        }
        std::vector<double> loads;
        for (int r = 0; r < rounds; ++r) {
            timer.start();
            const QList<Category> loaded = manager.load();
            loads.push_back(elapsedMs(timer));
            // Compares the number of categories, not their contents, and does so after the time is
            // taken. A mismatch leaves before either JSON line is printed.
            if (loaded.size() != list.size()) throw std::runtime_error("load returned a different list");
        }
        // Taken after the last save, so it is the size of the file the loads have read.
        const qint64 bytes = QFileInfo(manager.cacheFilePath()).size();
        bench::printJsonLine({{QStringLiteral("op"), QStringLiteral("save")},
                              {QStringLiteral("categories"), 50},
                              {QStringLiteral("file_bytes"), bytes},
                              {QStringLiteral("rounds"), rounds},
                              {QStringLiteral("median_ms"), median(saves)},
                              {QStringLiteral("min_ms"), *std::min_element(saves.begin(), saves.end())}});
        bench::printJsonLine({{QStringLiteral("op"), QStringLiteral("load")},
                              {QStringLiteral("categories"), 50},
                              {QStringLiteral("file_bytes"), bytes},
                              {QStringLiteral("rounds"), rounds},
                              {QStringLiteral("median_ms"), median(loads)},
                              {QStringLiteral("min_ms"), *std::min_element(loads.begin(), loads.end())}});

        SettingsManager settings;
        // Restarted after the SettingsManager is built, so the first call's time leaves out
        // construction. That call is reported apart from the thousand that follow.
        timer.start();
        const QUrl first = settings.getBaseDirectory(QStringLiteral("Category 0"));
        const double firstMs = elapsedMs(timer);
        if (first.toLocalFile() != list[0].path)
            throw std::runtime_error("getBaseDirectory gave a wrong folder");
        constexpr int calls = 1000;
        timer.start();
        // 1000 calls make 16 full cycles of 60 names plus 40 more, so 160 calls ask for the
        // unknown names 50 to 59 and 840 for saved ones. Building each name is part of the
        // measured time.
        for (int i = 0; i < calls; ++i) {
            settings.getBaseDirectory(
                QStringLiteral("Category %1").arg(i % 60));  // 10 of 60 fall back to Documents
        }
        const double callsMs = elapsedMs(timer);
        // Milliseconds times 1000 are microseconds, then divided by the calls: a total of 5 ms
        // gives 5 microseconds per call.
        bench::printJsonLine({{QStringLiteral("op"), QStringLiteral("getBaseDirectory")},
                              {QStringLiteral("calls"), calls},
                              {QStringLiteral("first_call_ms"), firstMs},
                              {QStringLiteral("total_ms"), callsMs},
                              {QStringLiteral("per_call_us"), callsMs * 1000.0 / calls}});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "storage: %s\n", error.what());
        status = 1;
    }
    return status;
}

}  // namespace

SORVANE_BENCH_COMMAND(
    "storage", "[ROUNDS] - load/save a 50-category file (3 x 384 floats each) and 1000 getBaseDirectory calls",
    runStorage);
