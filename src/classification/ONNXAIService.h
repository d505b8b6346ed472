#pragma once

#include "classification/HuggingFaceBERTTokenizer.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <vector>

namespace sorvane {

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

// The classification service: owns the model session and the tokenizer and
// turns text into sentence embeddings. Main thread only.
class ONNXAIService : public QObject {
    Q_OBJECT

public:
    enum class ModelLoading {
        queued,   // load in a later turn of the main thread (the application)
        manual,   // the owner calls loadModel itself (tools and tests)
    };

    explicit ONNXAIService(QObject* parent = nullptr);
    explicit ONNXAIService(ModelLoading loading, QObject* parent = nullptr);
    ~ONNXAIService() override;

    // True once a session exists, false after any failed load.
    bool isModelLoaded() const { return isModelLoaded_; }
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

    // The sentence embedding of text, exactly as the model outputs it.
    // Fails with ONNXError 1 without a session, ONNXError 2 when the model
    // gives no "sentence_embedding" output, and with OnnxRuntimeError when
    // the runtime fails or the output is not a float tensor.
    QCoro::Task<std::vector<float>> generateEmbeddingInternal(QString text);

    // The tokenizer, created with maximum length 512 on first use (which is
    // when the vocabulary is read).
    HuggingFaceBERTTokenizer& tokenizer();
    bool hasTokenizer() const { return tokenizer_ != nullptr; }

    static constexpr int tokenizerMaxLength = 512;
    static QString embeddingOutputName() { return QStringLiteral("sentence_embedding"); }

Q_SIGNALS:
    // Emitted when the start-up task queued by the constructor has finished
    // (the model loaded or failed to load).
    void startupFinished();

protected:
    // The synchronous part of generateEmbeddingInternal (tokenize, run,
    // read): no suspension point, so two calls never share the session.
    std::vector<float> embedNow(const QString& text);

private:
    void runStartupTask();
    void clearModel();

    std::unique_ptr<OnnxSession> session_;
    bool isModelLoaded_ = false;
    std::unique_ptr<HuggingFaceBERTTokenizer> tokenizer_;
    // Checked once at load time: a model without the output cannot embed.
    bool hasEmbeddingOutput_ = false;
    QString modelPath_;
    QStringList executionProviders_;
};

}  // namespace sorvane
