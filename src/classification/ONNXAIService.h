#pragma once

#include "classification/AIServiceProtocol.h"
#include "classification/FallbackRules.h"
#include "classification/HuggingFaceBERTTokenizer.h"
#include "model/CategoryStore.h"
#include "model/ClassificationResult.h"
#include "model/FileSuggestion.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace sorvane {

class AppStateLink;
class EmbeddingWorker;
class FileContentExtractor;
class OnnxSession;

// An error value with a domain, a code and a user-readable description;
// what() is the description.
class DomainError : public std::runtime_error {
public:
    DomainError(QString domain, int code, QString description);

    const QString& domain() const { return domain_; }
    int code() const { return code_; }
    // The user-readable (localized) description.
    const QString& description() const { return description_; }
    // The default textual form, used where a message shows the whole error:
    // Error Domain=ONNXError Code=1 "ONNX session not available"
    QString textualForm() const;

private:
    QString domain_;
    int code_;
    QString description_;
};

// How a message shows a failure: the default textual form of a DomainError,
// what() of any other exception.
QString errorText(const std::exception& error);

// Errors of the sentence embedding.
namespace ONNXError {
inline QString domain() { return QStringLiteral("ONNXError"); }
DomainError sessionNotAvailable();  // 1 "ONNX session not available"
DomainError missingOutput();        // 2 "Failed to get sentence_embedding output"
}  // namespace ONNXError

// Raw output bytes as 32-bit floats in native byte order: byte length / 4
// entries (1 to 3 trailing bytes are ignored), copied bit for bit, so
// negative values, infinities and NaNs pass through unchanged.
std::vector<float> toFloatArray(const QByteArray& data);

// The classification service: owns the model session, the tokenizer, the
// embedding worker and its content extractor; turns a listed file into a folder
// suggestion and learns missing category vectors before each batch. Main
// thread only.
class ONNXAIService : public QObject, public AIServiceProtocol {
    Q_OBJECT

public:
    enum class ModelLoading {
        queued,  // load in a later turn of the main thread (the application)
        manual,  // the owner calls loadModel itself (tools and tests)
    };

    explicit ONNXAIService(QObject* parent = nullptr);
    explicit ONNXAIService(ModelLoading loading, QObject* parent = nullptr);
    ~ONNXAIService() override;

    // True once a session exists, false after any failed load.
    bool isModelLoaded() const { return session_ != nullptr; }
    bool hasSession() const { return session_ != nullptr; }
    // Where the loaded model came from (empty without a session).
    const QString& modelPath() const { return modelPath_; }
    // The execution providers of the loaded session, in order of preference:
    // "CoreMLExecutionProvider" first when the runtime offers it, then always
    // "CPUExecutionProvider". Empty without a session.
    const QStringList& executionProviders() const { return executionProviders_; }

    // Finds the model ("models/onnx_model/model.onnx" among the resources,
    // then under the current directory), checks it and creates the session.
    // Never fails towards the caller: every failure is logged and leaves the
    // service without a model. Runs once per service.
    void loadModel();

    // The sentence embedding of text, exactly as the model outputs it. The
    // run starts in a turn of the main thread's event loop of its own
    // (MainThreadTurns), never in the caller's.
    // Fails with ONNXError 1 without a session, ONNXError 2 when the model
    // gives no "sentence_embedding" output, and with OnnxRuntimeError when
    // the runtime fails or the output is not a float tensor.
    QCoro::Task<std::vector<float>> generateEmbeddingInternal(const QString& text);

    // The tokenizer, created with maximum length 512 on first use (which is
    // when the vocabulary is read).
    HuggingFaceBERTTokenizer& tokenizer();
    bool hasTokenizer() const { return tokenizer_ != nullptr; }

    static constexpr int tokenizerMaxLength = 512;
    static QString embeddingOutputName() { return QStringLiteral("sentence_embedding"); }

    // --- Classifier interface -------------------------------------------

    // The folder suggestion for one file: its text, the English check, and
    // the model's scores (the file-name rules without a model). Never fails.
    QCoro::Task<FileSuggestion> suggestFolder(const FileItem& file) override;
    bool isAvailable() const override { return isModelLoaded(); }
    QString engineName() const override { return QStringLiteral("ONNX Runtime"); }

    // Called once by the application state right after creating the service:
    // keeps it weakly, chooses the category store by its preference and queues
    // loading that store.
    void setAppState(AppStateLink* appState);
    // The store classified against, chosen on first need when setAppState has
    // not chosen one yet.
    std::shared_ptr<CategoryStore> ensureCategoryStore();

    // Before every batch: re-reads the categories and learns the missing
    // vectors (the 7 core defaults when no categories file exists). Never
    // throws: nothing on success, else the error's default textual form.
    // Preparations run one at a time; the application state's
    // isGeneratingCategories is on while any of them waits for a generation.
    QCoro::Task<std::optional<QString>> prepareForBatchClassification();
    QCoro::Task<bool> shouldTriggerEmbeddingGeneration();
    // Starts the generation of the missing vectors.
    CategoryStore::GenerationTask createEmbeddingGenerationTask();

    // Scores the categories of the current snapshot against the text; the
    // keyword rules answer without a session or when the embedding fails.
    QCoro::Task<ClassificationResults> performSemanticClassificationWithResults(const QString& documentText);
    QCoro::Task<KeywordClassification> performSimplifiedClassification(const QString& documentText);

    EmbeddingWorker& embeddingWorker();
    FileContentExtractor& contentExtractor() { return *contentExtractor_; }
    // Model runs started by this service, and the total time of those that
    // succeeded, tokenizing included (for benchmarks and tests).
    int modelRunCount() const { return modelRunCount_; }
    double modelRunMilliseconds() const { return modelRunNanoseconds_ / 1e6; }

    // The text that is embedded for a file.
    static QString classificationInput(const QString& filename, const QString& content, FileType type,
                                       bool isContentReadable);
    static QString reasoningText(const QString& categoryName, double displayConfidence);
    // Destination of a built-in category made by the generation.
    static QString defaultCategoryPath(const QString& name);

Q_SIGNALS:
    // Emitted when the start-up task queued by the constructor has finished
    // (the model loaded or failed to load).
    void startupFinished();

protected:
    // The synchronous part of generateEmbeddingInternal (tokenize, run,
    // read): no suspension point, so two calls never share the session.
    std::vector<float> embedNow(const QString& text);

private:
    struct Preparation {
        bool holdsFlag = false;
    };

    QCoro::Task<FileSuggestion> classifyWithONNX(const QString& filename, const QString& content,
                                                 const FileItem& file, bool isContentReadable, bool isEnglish);
    static FileSuggestion ruleBasedSuggestion(const FileItem& file, bool isContentReadable, bool isEnglish);
    static ClassificationResults keywordResults(const KeywordClassification& keyword);
    std::shared_ptr<CategoryStore> chooseCategoryStore() const;
    QCoro::Task<void> loadCategoryStore();
    void loadCategoryStoreTask();
    void updateGeneratingFlag();
    static QCoro::Task<QList<Category>> generateCategoryVectors(const std::shared_ptr<CategoryStore>& store,
                                                                const std::shared_ptr<EmbeddingWorker>& worker);
    static QCoro::Task<void> learnVectors(Category& category, const std::shared_ptr<EmbeddingWorker>& worker,
                                          const QString& taskId);

    void runStartupTask();
    void clearModel();

    std::unique_ptr<OnnxSession> session_;
    std::unique_ptr<HuggingFaceBERTTokenizer> tokenizer_;
    // Checked once at load time: a model without the output cannot embed.
    bool hasEmbeddingOutput_ = false;
    QString modelPath_;
    QStringList executionProviders_;
    int modelRunCount_ = 0;
    qint64 modelRunNanoseconds_ = 0;

    QPointer<AppStateLink> appState_;
    std::shared_ptr<CategoryStore> categoryStore_;
    std::shared_ptr<EmbeddingWorker> embeddingWorker_;
    std::shared_ptr<FileContentExtractor> contentExtractor_;

    // One preparation at a time, in arrival order.
    QFuture<void> preparationQueue_;
    std::list<std::shared_ptr<Preparation>> activePreparations_;
    bool generationRunning_ = false;
    bool flagShown_ = false;
};

}  // namespace sorvane
