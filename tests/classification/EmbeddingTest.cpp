/*
 * Checks how text becomes an embedding vector: decoding raw bytes into floats, running the model
 * through the service, and reporting failures. Each service test first points the resource lookup
 * at a folder, then loads a service from it, then calls embed(), which blocks until a vector or an
 * exception arrives. The tiny model is simple enough for its result to be recomputed here from the
 * tokenizer's ids and mask, so a mismatch reveals wrong inputs to the model. Fixtures with a wrong
 * output cover the errors, and the last test uses the real model to check that meaning is
 * reflected.
 */
#include "classification/ClassificationTestSupport.h"
#include "classification/ONNXAIService.h"
#include "platform/Async.h"
#include "platform/OnnxSession.h"
#include "support/TestSupport.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace sorvane;

namespace {

// Points the resource lookup at one folder and the current directory at an
// empty one for the lifetime of the object.
class ScopedResources {
public:
    // emptyDir_ is declared first and so already exists when its path is read here; swapping the
    // two members would break both this and the destruction order.
    explicit ScopedResources(const QString& root) : place_(root, emptyDir_.path()) {}

private:
    QTemporaryDir emptyDir_;  // outlives place_, which leaves it on destruction
    test::ScopedPlace place_;
};

// A resource folder holding one of the tiny fixture models as the model and
// the tiny vocabulary beside it.
class TinyResources {
public:
    explicit TinyResources(const QString& fixtureModel) {
        const QString folder = dir_.path() + QStringLiteral("/models/onnx_model");
        QDir().mkpath(folder);
        // The fixture is always stored as model.onnx, whatever its own name, because the service
        // finds the model by that path.
        QFile::copy(test::fixturePath(QStringLiteral("models/tiny/") + fixtureModel),
                    folder + QStringLiteral("/model.onnx"));
        QFile::copy(test::fixturePath(QStringLiteral("models/tiny/vocab.txt")),
                    folder + QStringLiteral("/vocab.txt"));
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// The resource lookup must already point at the wanted folder when this is called, since loading
// happens here and not in a background step.
std::unique_ptr<ONNXAIService> loadedService() {
    auto service = std::make_unique<ONNXAIService>(ONNXAIService::ModelLoading::manual);
    service->loadModel();
    return service;
}

std::vector<float> embed(ONNXAIService& service, const QString& text) {
    // An exception thrown inside the coroutine comes out of this call, which is what the failure
    // tests catch.
    return runToCompletion(service.generateEmbeddingInternal(text));
}

// The tiny model's embedding table, generated the way the fixture script does.
std::vector<float> tinyTable() {
    constexpr int rows = 120, dim = 8;
    std::vector<float> values;
    uint64_t state = 20240607;
    for (int i = 0; i < rows * dim; ++i) {
        // The state stays below 2^31 and the factor below 2^31, so the product fits in 64 bits.
        // The fixed seed and the modulus give the same table on every platform.
        state = (state * 1103515245ULL + 12345ULL) % (1ULL << 31);
        // The low 8 bits are dropped and the remainder 0 to 2000 is mapped to -1.000 to 1.000: 500
        // becomes -0.5. The cast to signed must precede the subtraction, or remainders under 1000
        // would wrap to huge values.
        values.push_back(
            static_cast<float>(static_cast<double>(static_cast<int64_t>((state >> 8) % 2001) - 1000) / 1000.0));
    }
    // A row of zeros gets a 1 in its first column, because a mean made from that row alone would
    // have length zero and could not be normalised.
    for (int row = 0; row < rows; ++row) {
        bool allZero = true;
        for (int j = 0; j < dim; ++j) allZero = allZero && values[static_cast<size_t>(row * dim + j)] == 0.0f;
        if (allZero) values[static_cast<size_t>(row * dim)] = 1.0f;
    }
    return values;
}

// What the tiny model computes: the normalised mean of the table rows of the
// unmasked ids.
std::vector<float> tinyExpected(const HuggingFaceBERTTokenizer::Encoding& encoding) {
    const std::vector<float> table = tinyTable();
    std::vector<double> sum(8, 0.0);
    double count = 0;
    for (size_t i = 0; i < encoding.inputIds.size(); ++i) {
        if (encoding.attentionMask[i] == 0) continue;
        // The table has rows 0 to 119; an id outside them is moved to the nearest row instead of
        // reading beyond the table.
        const int id = std::clamp(encoding.inputIds[i], 0, 119);
        for (size_t j = 0; j < 8; ++j) sum[j] += table[static_cast<size_t>(id) * 8 + j];
        count += 1;
    }
    double norm = 0;
    for (double& v : sum) {
        // Needs at least one unmasked id, otherwise this is 0/0. The squares are summed after the
        // division, so norm belongs to the mean: components 0.3 and 0.4 give length 0.5 and the
        // results 0.6 and 0.8.
        v /= count;
        norm += v * v;
    }
    norm = std::sqrt(norm);
    std::vector<float> result;
    for (double v : sum) result.push_back(static_cast<float>(v / norm));
    return result;
}

// For vectors of length 1 this is the cosine similarity. It stops at the end of the shorter
// vector.
double dot(const std::vector<float>& a, const std::vector<float>& b) {
    double s = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) s += double(a[i]) * double(b[i]);
    return s;
}

}  // namespace

TEST(Embedding, ToFloatArray) {
    std::vector<float> source(384);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<float>(i) - 100.5f;
    source[1] = std::numeric_limits<float>::infinity();
    source[2] = -std::numeric_limits<float>::infinity();
    // A NaN with a payload: the bits must arrive unchanged.
    const uint32_t nanBits = 0x7fc01234u;
    // Copies the bit pattern itself; assigning the integer would convert its numeric value to a
    // float.
    std::memcpy(&source[3], &nanBits, 4);
    const QByteArray bytes(reinterpret_cast<const char*>(source.data()), 1536);

    const std::vector<float> floats = toFloatArray(bytes);
    ASSERT_EQ(floats.size(), 384u);
    // Compared as bytes because a NaN is not equal to itself, so comparing the values would fail
    // even on a perfect copy.
    EXPECT_EQ(std::memcmp(floats.data(), source.data(), 1536), 0);
    // 1538 bytes are 384 floats and 2 bytes left over, which are ignored. Fewer than 4 bytes
    // therefore give an empty vector, not an error.
    EXPECT_EQ(toFloatArray(bytes + QByteArray("\x01\x02", 2)).size(), 384u);
    EXPECT_EQ(std::memcmp(toFloatArray(bytes + QByteArray("\x01\x02", 2)).data(), source.data(), 1536), 0);
    EXPECT_TRUE(toFloatArray(QByteArray("abc")).empty());
    EXPECT_TRUE(toFloatArray(QByteArray()).empty());
}

TEST(Embedding, WithoutSessionFailsWithCode1) {
    QTemporaryDir nothing;
    const ScopedResources place(nothing.path());
    auto service = loadedService();
    ASSERT_FALSE(service->hasSession());

    // The second call shows that the failure repeats unchanged; a capture per call proves that
    // each one logs exactly one line.
    for (int call = 0; call < 2; ++call) {
        test::LogCapture capture;
        try {
            embed(*service, QStringLiteral("anything"));
            FAIL() << "expected an error";
        } catch (const DomainError& e) {
            EXPECT_EQ(e.domain(), QStringLiteral("ONNXError"));
            EXPECT_EQ(e.code(), 1);
            EXPECT_EQ(e.description(), QStringLiteral("ONNX session not available"));
        }
        ASSERT_EQ(capture.lines().size(), 1);
        EXPECT_TRUE(capture.lines()[0].endsWith(QStringLiteral("] [Embedding] ONNX session not available")));
    }
    // Nothing was created for the failed calls.
    EXPECT_FALSE(service->hasTokenizer());
}

TEST(Embedding, TinyModelSeesTheTokenizersIdsAndMask) {
    const TinyResources resources(QStringLiteral("model.onnx"));
    const ScopedResources place(resources.path());
    auto service = loadedService();
    ASSERT_TRUE(service->isModelLoaded());

    test::LogCapture capture;
    // The empty text is included because the tokenizer must still supply at least one unmasked id
    // for it, or the expected mean would be undefined.
    for (const QString& text : {QStringLiteral("Hello, World! Invoice for the hotel."), QString(),
                                QStringLiteral("unwanted cooking notes 2015")}) {
        const std::vector<float> vector = embed(*service, text);
        const auto encoding = service->tokenizer().tokenize(text);
        const std::vector<float> expected = tinyExpected(encoding);
        ASSERT_EQ(vector.size(), 8u) << text.toStdString();
        // The tolerance covers rounding: the expected vector is summed in double and only then
        // narrowed to float.
        for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(vector[i], expected[i], 1e-5) << text.toStdString();
    }
    // The tokenizer read the vocabulary beside the model.
    EXPECT_EQ(service->tokenizer().vocabulary().size(), 120u);
    EXPECT_TRUE(capture.lines().isEmpty());
}

TEST(Embedding, ModelWithoutTheOutputFailsWithCode2) {
    // The model loads normally, so the missing output can only be noticed when an embedding is
    // requested.
    const TinyResources resources(QStringLiteral("wrong_output.onnx"));
    const ScopedResources place(resources.path());
    auto service = loadedService();
    ASSERT_TRUE(service->isModelLoaded());  // the session itself is fine

    test::LogCapture capture;
    try {
        embed(*service, QStringLiteral("hello"));
        FAIL() << "expected an error";
    } catch (const DomainError& e) {
        EXPECT_EQ(e.domain(), QStringLiteral("ONNXError"));
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Failed to get sentence_embedding output"));
    }
    ASSERT_EQ(capture.lines().size(), 1);
    EXPECT_TRUE(
        capture.lines()[0].endsWith(QStringLiteral("] [Embedding] Failed to get sentence_embedding output")));
}

TEST(Embedding, NonFloatOutputIsAnErrorNotReinterpretedBytes) {
    // An int64 takes 8 bytes and a float 4, so reading these bytes as floats would quietly give
    // twice as many meaningless numbers. The element type has to be checked first.
    const TinyResources resources(QStringLiteral("int_output.onnx"));
    const ScopedResources place(resources.path());
    auto service = loadedService();
    ASSERT_TRUE(service->isModelLoaded());

    test::LogCapture capture;
    try {
        embed(*service, QStringLiteral("hello"));
        FAIL() << "expected an error";
    } catch (const DomainError& e) {
        // A DomainError would mean that the output was treated as absent, as in the previous test,
        // though here it exists with the wrong type.
        FAIL() << "not a missing output: " << e.what();
    } catch (const OnnxRuntimeError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("int64"))) << e.what();
    }
    // Runtime-side failures are left to the caller to report.
    EXPECT_TRUE(capture.lines().isEmpty());
}

TEST(Embedding, RealModelPutsRelatedSentencesCloser) {
    const QString root = QStringLiteral(SORVANE_SOURCE_DIR "/resources");
    ASSERT_TRUE(QFile::exists(root + QStringLiteral("/models/onnx_model/model.onnx")))
        << "the setup installs the model";
    const ScopedResources place(root);
    auto service = loadedService();
    ASSERT_TRUE(service->isModelLoaded());

    const auto invoice =
        embed(*service, QStringLiteral("Invoice for March: amount due 120 EUR, payment within 30 days."));
    const auto bill =
        embed(*service, QStringLiteral("Please pay the outstanding bill by the end of the month."));
    const auto recipe = embed(
        *service, QStringLiteral("Chocolate cake recipe: mix flour, sugar and cocoa, bake for 40 minutes."));
    ASSERT_EQ(invoice.size(), 384u);
    EXPECT_NEAR(dot(invoice, invoice), 1.0, 1e-3);  // the model normalises its output
    // Invoice and bill have no word in common, while invoice and recipe share "for", so word
    // overlap cannot explain the order. The margin of 0.1 keeps a chance near-tie from passing.
    EXPECT_GT(dot(invoice, bill), dot(invoice, recipe) + 0.1);
    EXPECT_GT(dot(invoice, bill), dot(bill, recipe) + 0.1);
}
