/*
 * Records embeddings and classifications and logs signs of degenerate vectors. Each of the two
 * recording methods builds a record, appends it to a capped history and passes it to its validate
 * method, which only writes to the log. The consistency check compares a new embedding with the
 * first one cached for the same phrase. The manager's methods don't consult debugInference, so
 * callers decide whether to run them. Histories and cache have no lock; only the debug switch
 * does.
 */
#include "classification/DebugEmbeddingManager.h"

#include <QCryptographicHash>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace sorvane {

namespace DebugConfig {

namespace {
std::atomic<int> debugState{-1};  // -1 unread, 0 off, 1 on
std::mutex debugMutex;

bool readEnvironment() {
    const char* value = std::getenv("DEBUG_INFERENCE");
    return value != nullptr && std::strcmp(value, "1") == 0;
}
}  // namespace

// Double-checked read: once the state is known, calls take no lock. Early callers queue on the
// mutex and load the state again, so just one of them reads the environment; a relaxed load is
// enough there because the mutex already orders it.
bool debugInference() {
    int state = debugState.load(std::memory_order_acquire);
    if (state >= 0) return state == 1;
    std::lock_guard<std::mutex> lock(debugMutex);
    state = debugState.load(std::memory_order_relaxed);
    if (state < 0) {
        state = readEnvironment() ? 1 : 0;
        debugState.store(state, std::memory_order_release);
    }
    return state == 1;
}

// Only forgets the stored state; the environment is read at the next debugInference call.
void resetForTesting() {
    std::lock_guard<std::mutex> lock(debugMutex);
    debugState.store(-1, std::memory_order_release);
}

}  // namespace DebugConfig

namespace {

const QString kWarn = QStringLiteral("\u26A0\uFE0F");
const QString kSiren = QStringLiteral("\U0001F6A8");
const QString kWrench = QStringLiteral("\U0001F527");
const QString kBulb = QStringLiteral("\U0001F4A1");

struct SanityVector {
    const char* name;
    std::vector<float> components;
};

// The first two entries are equal in name and components. performSanityTestsInternal compares them
// by index 0 and 1, so they must stay at the front. The vectors have length 1 and give cosines of
// exactly 1 or 0.
const std::vector<SanityVector>& sanityVectors() {
    static const std::vector<SanityVector> vectors = {
        {"Test vector 1", {1, 0, 0, 0}}, {"Test vector 1", {1, 0, 0, 0}}, {"Test vector 2", {0, 1, 0, 0}},
        {"Test vector 3", {0, 0, 1, 0}}, {"Test vector 4", {0, 0, 0, 1}},
    };
    return vectors;
}

// Must stay lower case, since they are looked up in lower-cased text. The first phrase found wins,
// so order matters for a text holding several.
const QStringList& consistencyPhrases() {
    static const QStringList phrases = {"test document", "invoice payment", "medical report",
                                        "financial statement"};
    return phrases;
}

}  // namespace

DebugEmbeddingManager& DebugEmbeddingManager::shared() {
    static DebugEmbeddingManager instance;
    return instance;
}

DebugEmbeddingManager::DebugEmbeddingManager() : logger_(QStringLiteral("debug"), LogCategory::embedding) {}

// Hashes the raw bytes of the floats, so equal hashes stand for bit-identical vectors: 0.0 and
// -0.0 compare equal as floats but hash differently. An empty vector gives the hash of empty
// input.
QString DebugEmbeddingManager::sha256Hash(const std::vector<float>& values) {
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(values.size() * sizeof(float)));
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Sample variance, dividing by n - 1: {1, 2, 3} has mean 2 and squares 2, so the result is 2 / 2 =
// 1. With fewer than two values a division by zero would follow, hence the early 0.
float DebugEmbeddingManager::calculateVariance(const std::vector<float>& values) {
    if (values.size() < 2) return 0.0f;
    float sum = 0.0f;
    for (float v : values) sum += v;
    const float n = static_cast<float>(values.size());
    const float mean = sum / n;
    float squares = 0.0f;
    for (float v : values) {
        const float d = v - mean;
        squares += d * d;
    }
    return squares / (n - 1.0f);
}

float DebugEmbeddingManager::cosineSimilarity(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || a.size() != b.size()) return 0.0f;
    float dot = 0.0f, sa = 0.0f, sb = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        sa += a[i] * a[i];
        sb += b[i] * b[i];
    }
    const float na = std::sqrt(sa);
    const float nb = std::sqrt(sb);
    // The test fails for a NaN norm as well as for a zero one, so such vectors give 0 rather than
    // NaN.
    if (na > 0.0f && nb > 0.0f) return dot / (na * nb);
    return 0.0f;
}

QString DebugEmbeddingManager::formatFloat(float value) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");

    // Shortest round-trip digits, independent of the locale: plain notation
    // (always with a decimal point) from 0.0001 up to 2^24, exponent form
    // outside.
    const float magnitude = std::fabs(value);
    const bool plain = magnitude == 0.0f || (magnitude >= 0.0001f && magnitude < 16777216.0f);
    char buffer[64];
    // Without a precision, to_chars writes the shortest digits, at most nine for a float, so 64
    // bytes are ample. 0.25 gives "0.25", 0.00005 gives "5e-05", and 1 gives "1", which becomes
    // "1.0" below.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (plain && !text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

// Keeps the full text and vector in the history, not just the hash. One entry goes in and at most
// one comes out, so the list stays within maxHistorySize after each call. Validation uses the
// local record and doesn't depend on the trim.
void DebugEmbeddingManager::logEmbeddingInternal(const QString& text, const std::vector<float>& embedding) {
    EmbeddingDebugInfo info;
    info.text = text;
    info.embedding = embedding;
    info.sha256Hash = sha256Hash(embedding);
    info.length = static_cast<int>(embedding.size());
    info.firstValues.assign(embedding.begin(), embedding.begin() + std::min<size_t>(5, embedding.size()));
    info.timestamp = QDateTime::currentDateTime();
    embeddingHistory_.append(info);
    if (embeddingHistory_.size() > maxHistorySize) embeddingHistory_.removeFirst();
    validateEmbedding(info);
}

// The checks are independent, so one vector can log several messages: an empty one is reported as
// all zeros, as low in magnitude and as very small. More than ten zeros add the variance messages.
void DebugEmbeddingManager::validateEmbedding(const EmbeddingDebugInfo& info) {
    const std::vector<float>& v = info.embedding;

    bool anyNonZero = false;
    for (float x : v) {
        if (x != 0.0f) {
            anyNonZero = true;
            break;
        }
    }
    if (!anyNonZero) logger_.error([] { return "  " + kWarn + "  WARNING: Embedding is all zeros!"; });

    for (float x : v) {
        if (!std::isfinite(x)) {
            logger_.error([] { return "  " + kWarn + "  ERROR: Embedding contains NaN or infinite values!"; });
            break;
        }
    }

    float squares = 0.0f;
    for (float x : v) squares += x * x;
    const float magnitude = std::sqrt(squares);
    if (magnitude < 0.1f) {
        logger_.error([magnitude] {
            return "  " + kWarn + "  WARNING: Embedding magnitude is very low (" + formatFloat(magnitude) +
                   "). Possible degenerate embedding.";
        });
    }

    // For a vector of length 1 with n values the variance is at most 1 / (n - 1), which is 0.002
    // for 501 values, so how strict the fixed limits below are depends on n. Ten values or fewer
    // are not judged.
    if (v.size() > 10) {
        const float variance = calculateVariance(v);
        if (variance < 0.001f) {
            logger_.error([variance] {
                return "  " + kWarn + "  WARNING: Embedding has very low variance (" + formatFloat(variance) +
                       "). Values are too similar.";
            });
        }
        // The limits are nested: a variance of 0.00005 logs the warning above and both critical
        // lines, 0.0005 the warning alone.
        if (variance < 0.0001f) {
            logger_.critical([] {
                return "  " + kSiren +
                       " CRITICAL: Embedding values are nearly identical! This indicates "
                       "severely degenerate embeddings.";
            });
            logger_.critical([] {
                return "  " + kWrench +
                       " SUGGESTION: Check ONNX execution provider. M1 might be using CPU-only "
                       "which could cause different behavior.";
            });
        }
    }

    // A NaN entry fails the comparison and is skipped, so a vector of nothing but NaN ends at 0
    // and is reported here too.
    float maximum = 0.0f;
    for (float x : v) {
        const float a = std::fabs(x);
        if (a > maximum) maximum = a;
    }
    if (maximum < 0.01f) {
        logger_.error([maximum] {
            return "  " + kWarn +
                   "  WARNING: All embedding values are very small (max abs: " + formatFloat(maximum) +
                   "). Possible numerical issues.";
        });
    }
}

// Stores hashes in place of the vectors, which keeps a record small while equal vectors can still
// be recognised across records.
void DebugEmbeddingManager::logClassificationInternal(const QString& documentText,
                                                      const std::vector<float>& documentEmbedding,
                                                      const QList<CategoryDebugInput>& categoryResults,
                                                      const QString& finalCategory, double finalConfidence) {
    ClassificationDebugInfo info;
    info.documentText = documentText;
    info.documentEmbeddingSHA256 = sha256Hash(documentEmbedding);
    for (const CategoryDebugInput& r : categoryResults)
        info.categoryResults.append({r.name, sha256Hash(r.embedding), r.similarity, r.confidence});
    info.finalCategory = finalCategory;
    info.finalConfidence = finalConfidence;
    info.timestamp = QDateTime::currentDateTime();
    classificationHistory_.append(info);
    if (classificationHistory_.size() > maxHistorySize) classificationHistory_.removeFirst();
    validateClassification(info);
}

// Compares the highest and lowest similarity: 0.512, 0.507 and 0.509 span 0.005, below 0.01, and
// are logged as "0.0050". A single category would always span 0, so fewer than two are not
// checked.
void DebugEmbeddingManager::validateClassification(const ClassificationDebugInfo& info) {
    if (info.categoryResults.size() < 2) return;
    float largest = info.categoryResults.first().similarity;
    float smallest = largest;
    for (const CategoryDebugResult& r : info.categoryResults) {
        largest = std::max(largest, r.similarity);
        smallest = std::min(smallest, r.similarity);
    }
    const float range = largest - smallest;
    if (range < 0.01f) {
        // QString::number ignores the process locale (a "%.4f" through printf would not).
        const QString formatted = QString::number(static_cast<double>(range), 'f', 4);
        logger_.error([formatted] {
            return "  " + kWarn + "  WARNING: All category similarities are very close (" + formatted +
                   " range). Possible degenerate embeddings.";
        });
    }
}

// Tests cosineSimilarity itself, with no model involved. Since j starts at i, each pair is met
// once and each vector also meets itself. Nothing awaits here and QCoro tasks start at once, so
// the checks are done when the call returns.
QCoro::Task<void> DebugEmbeddingManager::performSanityTestsInternal() {
    const auto& vectors = sanityVectors();
    for (size_t i = 0; i < vectors.size(); ++i) {
        for (size_t j = i; j < vectors.size(); ++j) {
            const float s = cosineSimilarity(vectors[i].components, vectors[j].components);
            if (j == i) {
                if (s < 0.999f) {
                    logger_.error([s] {
                        return "  " + kWarn + "  WARNING: Self-similarity is too low! Expected ~1.0, got " +
                               formatFloat(s);
                    });
                }
            } else if (std::strcmp(vectors[i].name, vectors[j].name) != 0 && s > 0.9f) {
                // Pairs with the same name don't get here, which keeps the two copies of "Test
                // vector 1" from being reported; they are compared after the loops.
                logger_.error([] {
                    return "  " + kWarn +
                           "  WARNING: Cross-similarity is too high! Possible degenerate "
                           "embeddings";
                });
            }
        }
    }
    if (cosineSimilarity(vectors[0].components, vectors[1].components) < 0.999f) {
        logger_.error(
            [] { return "  " + kWarn + "  WARNING: Identical test vectors should have similarity ~1.0"; });
    }
    co_return;
}

// An empty list, or the CPU provider together with another one, logs nothing.
void DebugEmbeddingManager::logExecutionProvidersInternal(const QStringList& providers) {
    if (providers.size() == 1 && providers.first() == QLatin1String("CPUExecutionProvider")) {
        logger_.error([] {
            return "  " + kWarn +
                   "  WARNING: Only CPU execution provider is active. This may impact "
                   "performance on Apple Silicon.";
        });
    }
}

// The cache is keyed by phrase, not by text: any two texts whose first match is "invoice payment"
// are compared with the same entry. The reference parameters stay valid because nothing awaits
// here; before adding a co_await, copy them first.
QCoro::Task<void> DebugEmbeddingManager::checkEmbeddingConsistency(const QString& text,
                                                                   const std::vector<float>& embedding) {
    const QString lower = text.toLower();
    QString key;
    for (const QString& phrase : consistencyPhrases()) {
        if (lower.contains(phrase)) {
            key = phrase;
            break;
        }
    }
    if (key.isEmpty()) co_return;
    auto it = embeddingConsistencyCache_.constFind(key);
    if (it != embeddingConsistencyCache_.constEnd()) {
        const float s = cosineSimilarity(embedding, it.value());
        // A different length or a zero vector makes the similarity 0, so it is reported as an
        // inconsistency too.
        if (s < 0.95f) {
            logger_.critical([s] {
                return "\U0001F6A8 INCONSISTENCY DETECTED: Same text produced different "
                       "embeddings! (similarity: " +
                       formatFloat(s) + ")";
            });
            logger_.critical([] {
                return "  " + kBulb +
                       " This suggests non-deterministic ONNX execution or numerical precision "
                       "differences";
            });
        }
    } else {
        // The first embedding for a phrase stays the reference; later ones never replace it.
        embeddingConsistencyCache_.insert(key, embedding);
    }
    co_return;
}

}  // namespace sorvane
