/*
 * Tests where ONNXAIService looks for its model file, what it logs when loading fails, and when
 * loading happens. The fixture points the resource folder and the current directory at two empty
 * temporary directories, and each test puts model bytes into one or both of them. Manual loading
 * lets a test call loadModel itself and check the state straight afterwards; the last test uses
 * the default constructor and waits for startupFinished. Log output is compared as message text
 * after the changing line prefix is cut off.
 */
#include "classification/ClassificationTestSupport.h"
#include "classification/ONNXAIService.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

// An empty resource folder and an empty current directory for one test, so
// that only the files a test puts there can be found.
class ModelLoading : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with a directory
    // that could not be created.
    void SetUp() override { ASSERT_TRUE(resources_.isValid() && current_.isValid()); }

    // Puts bytes at <root>/models/onnx_model/model.onnx; returns the path.
    static QString placeModel(const QString& root, const QByteArray& bytes) {
        const QString folder = root + QStringLiteral("/models/onnx_model");
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/model.onnx"));
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // The file object closes on return, so the bytes are on disk before the caller loads the
        // model.
        return file.fileName();
    }
    static QByteArray tinyModel() {
        QFile file(test::fixturePath(QStringLiteral("models/tiny/model.onnx")));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    // The messages of the captured lines, without emoji, time and category.
    static QStringList messages(const test::LogCapture& capture) {
        QStringList result;
        for (const QString& line : capture.lines()) {
            EXPECT_TRUE(line.contains(QStringLiteral("] [System] "))) << line.toStdString();
            // Keeps everything after the first separator, even if the message contains the
            // separator again. For example, "...] [System] Model file is empty: /p" becomes "Model
            // file is empty: /p".
            result << line.section(QStringLiteral("] [System] "), 1);
        }
        return result;
    }

    QTemporaryDir resources_;
    QTemporaryDir current_;
    // Declared after the two directories because its initialiser uses their paths. Members are
    // destroyed in reverse order, so the place is given up before the directories are removed.
    const test::ScopedPlace place_{resources_.path(), current_.path()};
};

}  // namespace

TEST_F(ModelLoading, ResourceModelLoadsOnTheCpuProvider) {
    // A second copy under the current directory must not be the one taken.
    const QString path = placeModel(resources_.path(), tinyModel());
    placeModel(current_.path(), tinyModel());
    test::LogCapture capture;
    ONNXAIService service(ONNXAIService::ModelLoading::manual);
    service.loadModel();
    EXPECT_TRUE(service.isModelLoaded());
    EXPECT_TRUE(service.hasSession());
    // Both copies have the same bytes, so only the path shows that the resource folder comes
    // before the current directory.
    EXPECT_EQ(service.modelPath(), path);
    EXPECT_EQ(service.executionProviders(), QStringList{QStringLiteral("CPUExecutionProvider")});
    EXPECT_TRUE(capture.lines().isEmpty()) << capture.lines().join('\n').toStdString();
    // Loading does not read the vocabulary; the first embedding does.
    EXPECT_FALSE(service.hasTokenizer());
}

TEST_F(ModelLoading, ModelUnderTheCurrentDirectory) {
    // The resource folder stays empty here, so the search has to go on to the current directory.
    placeModel(current_.path(), tinyModel());
    ONNXAIService service(ONNXAIService::ModelLoading::manual);
    service.loadModel();
    EXPECT_TRUE(service.isModelLoaded());
    EXPECT_EQ(service.modelPath(), current_.path() + QStringLiteral("/models/onnx_model/model.onnx"));
}

TEST_F(ModelLoading, FailuresAreLoggedAndLeaveNoModel) {
    struct Case {
        const char* name;
        // No value means that no file is placed, while an empty array places a file of zero bytes;
        // the two lead to different messages.
        std::optional<QByteArray> model;  // placed under the resource folder
        // A function, because the expected text contains a path that is known only once the
        // temporary directory exists.
        std::function<QStringList(const QString& path)> expected;
    };
    const Case cases[] = {
        {"no model anywhere", std::nullopt,
         [](const QString&) {
             return QStringList{QStringLiteral("ONNX model file not found in bundle or development directory"),
                                QStringLiteral("Expected bundle path: models/onnx_model/model.onnx")};
         }},
        {"empty file", QByteArray(),
         [](const QString& path) { return QStringList{QStringLiteral("Model file is empty: ") + path}; }},
        {"not a model", QByteArray("this is not an ONNX model at all"),
         [](const QString& path) {
             // Only the beginnings of the lines are given, since the runtime's own error text
             // follows the first and the third.
             return QStringList{QStringLiteral("Failed to create ONNX session: "),
                                QStringLiteral("Model path: ") + path,
                                QStringLiteral("Failed to load ONNX model: ")};
         }},
    };
    for (const Case& c : cases) {
        // Each case starts without a model folder, so a case that places no model cannot pick up
        // the file of an earlier one.
        QDir(resources_.path() + QStringLiteral("/models")).removeRecursively();
        const QString path = c.model ? placeModel(resources_.path(), *c.model) : QString();
        // Capturing starts before the service exists, so messages from its construction would be
        // counted too.
        test::LogCapture capture;
        ONNXAIService service(ONNXAIService::ModelLoading::manual);
        service.loadModel();
        EXPECT_FALSE(service.isModelLoaded()) << c.name;
        EXPECT_FALSE(service.hasSession()) << c.name;
        EXPECT_TRUE(service.executionProviders().isEmpty()) << c.name;

        const QStringList got = messages(capture);
        const QStringList expected = c.expected(path);
        // A fatal check, because the loop below indexes both lists with the same positions.
        ASSERT_EQ(got.size(), expected.size()) << c.name << "\n" << got.join('\n').toStdString();
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(got[i].startsWith(expected[i])) << c.name << ": " << got[i].toStdString();
        }
        // Only the "not a model" case logs three lines. Cutting the known beginnings off the first
        // and the third leaves the runtime's error text.
        if (got.size() == 3) {
            // Both session lines carry the same, non-empty runtime error.
            const QString error = got[0].mid(expected[0].size());
            EXPECT_FALSE(error.isEmpty());
            EXPECT_EQ(got[2].mid(expected[2].size()), error);
        }
    }
}

TEST_F(ModelLoading, ConstructorQueuesTheLoad) {
    placeModel(resources_.path(), tinyModel());
    ONNXAIService service;
    // Connected before the event loop runs again, so the queued load cannot finish unnoticed.
    QSignalSpy finished(&service, &ONNXAIService::startupFinished);
    // Never inside the constructor: in a later turn of the event loop.
    EXPECT_FALSE(service.isModelLoaded());
    // Waiting runs the event loop, which lets the queued load happen; it gives up with false after
    // 10 seconds.
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(service.isModelLoaded());
}
