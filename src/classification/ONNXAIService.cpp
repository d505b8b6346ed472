#include "classification/ONNXAIService.h"

#include "classification/DebugEmbeddingManager.h"
#include "classification/EmbeddingWorker.h"
#include "extraction/FileContentExtractor.h"
#include "model/StructuredLogger.h"
#include "platform/MainThreadTurns.h"
#include "platform/OnnxSession.h"
#include "platform/ResourceLocator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace sorvane {

// ---------------------------------------------------------------------------
// Errors

DomainError::DomainError(QString domain, int code, QString description)
    : std::runtime_error(description.toStdString()),
      domain_(std::move(domain)),
      code_(code),
      description_(std::move(description)) {}

QString DomainError::textualForm() const {
    return QStringLiteral("Error Domain=") + domain_ + QStringLiteral(" Code=") + QString::number(code_) +
           QStringLiteral(" \"") + description_ + QLatin1Char('"');
}

QString errorText(const std::exception& error) {
    if (const auto* domain = dynamic_cast<const DomainError*>(&error)) return domain->textualForm();
    return QString::fromUtf8(error.what());
}

DomainError ONNXError::sessionNotAvailable() {
    return DomainError(domain(), 1, QStringLiteral("ONNX session not available"));
}

DomainError ONNXError::missingOutput() {
    return DomainError(domain(), 2, QStringLiteral("Failed to get sentence_embedding output"));
}

std::vector<float> toFloatArray(const QByteArray& data) {
    const std::size_t count = static_cast<std::size_t>(data.size()) / sizeof(float);
    std::vector<float> result(count);
    if (count > 0) std::memcpy(result.data(), data.constData(), count * sizeof(float));
    return result;
}

// ---------------------------------------------------------------------------
// Service

ONNXAIService::ONNXAIService(QObject* parent) : ONNXAIService(ModelLoading::queued, parent) {}

ONNXAIService::ONNXAIService(ModelLoading loading, QObject* parent)
    : QObject(parent), contentExtractor_(std::make_shared<FileContentExtractor>()) {
    if (loading == ModelLoading::queued) {
        // Loading compiles the model and takes a while: never inside the
        // constructor, always in a later turn of the main thread.
        QTimer::singleShot(0, this, [this] { runStartupTask(); });
    }
}

ONNXAIService::~ONNXAIService() = default;

void ONNXAIService::runStartupTask() {
    loadModel();
    if (!DebugConfig::debugInference()) {
        Q_EMIT startupFinished();
        return;
    }
    // A plain pointer parameter: gcc 12 destroys a by-value class parameter
    // of a coroutine twice when the argument is a temporary.
    [](ONNXAIService* service) -> QCoro::Task<void> {
        const QPointer<ONNXAIService> self(service);
        QCoro::Task<void> checks = DebugEmbeddingManager::shared().performSanityTestsInternal();
        co_await std::move(checks);
        if (!self.isNull()) Q_EMIT self->startupFinished();
    }(this);
}

void ONNXAIService::clearModel() {
    session_.reset();
    hasEmbeddingOutput_ = false;
    modelPath_.clear();
    executionProviders_.clear();
}

void ONNXAIService::loadModel() {
    auto log = [](const QString& message) {
        StructuredLogger::logError([message] { return message; }, LogCategory::system);
    };

    // 1-2. The resource folders first, then the current directory.
    QString path;
    if (const auto resource =
            ResourceLocator::path(QStringLiteral("models/onnx_model/model"), QStringLiteral("onnx"))) {
        path = *resource;
    } else {
        path = QDir::currentPath() + QStringLiteral("/models/onnx_model/model.onnx");
        if (!QFileInfo::exists(path)) {
            log(QStringLiteral("ONNX model file not found in bundle or development directory"));
            log(QStringLiteral("Expected bundle path: models/onnx_model/model.onnx"));
            clearModel();
            return;
        }
    }

    // 3. The file may have gone between the lookup and now.
    if (!QFileInfo::exists(path)) {
        log(QStringLiteral("Model path exists but file is not accessible: ") + path);
        clearModel();
        return;
    }

    // 4-5. Attributes and size.
    struct stat attributes {};
    if (::stat(QFile::encodeName(path).constData(), &attributes) != 0) {
        const int error = errno;
        log(QStringLiteral("Failed to get model file attributes: ") +
            QString::fromLocal8Bit(std::strerror(error)));
        clearModel();
        return;
    }
    if (attributes.st_size <= 0) {
        log(QStringLiteral("Model file is empty: ") + path);
        clearModel();
        return;
    }

    // 6. Environment (warning-level logging) and default options.
    std::shared_ptr<OnnxEnvironment> environment;
    std::unique_ptr<OnnxSessionOptions> options;
    try {
        environment = OnnxEnvironment::create();
        options = std::make_unique<OnnxSessionOptions>();
    } catch (const OnnxRuntimeError& e) {
        log(QStringLiteral("Failed to load ONNX model: ") + QString::fromUtf8(e.what()));
        clearModel();
        return;
    }

    // 7. CoreML where the runtime offers it (never on Linux builds of the
    // runtime); everything else runs on the CPU provider.
    const bool coreMLOffered =
        OnnxRuntime::availableProviders().contains(QStringLiteral("CoreMLExecutionProvider"));
    if (coreMLOffered) {
        try {
            options->appendCoreML(OnnxSessionOptions::coreMLEnableOnSubgraphs);
        } catch (const OnnxRuntimeError& e) {
            log(QStringLiteral("Failed to enable CoreML execution provider, falling back to CPU: ") +
                QString::fromUtf8(e.what()));
        }
    }

    // 8. The session.
    try {
        session_ = std::make_unique<OnnxSession>(environment, path, *options);
    } catch (const OnnxRuntimeError& e) {
        const QString error = QString::fromUtf8(e.what());
        log(QStringLiteral("Failed to create ONNX session: ") + error);
        log(QStringLiteral("Model path: ") + path);
        log(QStringLiteral("Failed to load ONNX model: ") + error);
        clearModel();
        return;
    }
    modelPath_ = path;
    // A model without the output would fail every run with the runtime's
    // "invalid output name"; knowing it now lets each embedding report the
    // missing output as such.
    hasEmbeddingOutput_ = session_->outputNames().contains(embeddingOutputName());
    executionProviders_.clear();
    if (coreMLOffered) executionProviders_ << QStringLiteral("CoreMLExecutionProvider");
    executionProviders_ << QStringLiteral("CPUExecutionProvider");
    if (DebugConfig::debugInference())
        DebugEmbeddingManager::shared().logExecutionProvidersInternal(executionProviders_);
}

HuggingFaceBERTTokenizer& ONNXAIService::tokenizer() {
    if (!tokenizer_) tokenizer_ = std::make_unique<HuggingFaceBERTTokenizer>(tokenizerMaxLength);
    return *tokenizer_;
}

std::vector<float> ONNXAIService::embedNow(const QString& text) {
    const StructuredLogger logger(StructuredLogger::newTaskId(), LogCategory::embedding);
    if (!session_) {
        logger.error([] { return QStringLiteral("ONNX session not available"); });
        throw ONNXError::sessionNotAvailable();
    }

    const HuggingFaceBERTTokenizer::Encoding encoding = tokenizer().tokenize(text);
    const std::vector<int64_t> ids(encoding.inputIds.begin(), encoding.inputIds.end());
    const std::vector<int64_t> mask(encoding.attentionMask.begin(), encoding.attentionMask.end());

    auto missingOutput = [&logger]() -> DomainError {
        logger.error([] { return QStringLiteral("Failed to get sentence_embedding output"); });
        return ONNXError::missingOutput();
    };
    if (!hasEmbeddingOutput_) throw missingOutput();

    const std::vector<OnnxInt64Input> inputs = {
        {QByteArrayLiteral("input_ids"), ids, {1, static_cast<int64_t>(ids.size())}},
        {QByteArrayLiteral("attention_mask"), mask, {1, static_cast<int64_t>(mask.size())}},
    };
    const QString outputName = embeddingOutputName();
    const std::map<QString, OnnxTensor> results = session_->run(inputs, {outputName});
    const auto found = results.find(outputName);
    if (found == results.end()) throw missingOutput();
    return toFloatArray(found->second.floatData(outputName));
}

QCoro::Task<std::vector<float>> ONNXAIService::generateEmbeddingInternal(const QString& textArg) {
    // Copied before any suspension (and a by-value coroutine parameter is
    // destroyed twice by gcc 12 when the argument is a temporary).
    const QString text = textArg;
    // Each model run holds the main thread for its whole length: it starts in
    // a turn of the event loop of its own, so the window paints and answers
    // between two runs (while categories are learned, and between the files
    // of a batch).
    QPointer<ONNXAIService> self(this);
    co_await MainThreadTurns::next();
    if (self.isNull()) throw ONNXError::sessionNotAvailable();
    // Everything up to the vector runs in this turn of the main thread.
    if (session_) ++modelRunCount_;
    QElapsedTimer clock;
    clock.start();
    std::vector<float> vector = embedNow(text);
    modelRunNanoseconds_ += clock.nsecsElapsed();
    if (DebugConfig::debugInference()) {
        DebugEmbeddingManager& diagnostics = DebugEmbeddingManager::shared();
        diagnostics.logEmbeddingInternal(text, vector);
        QCoro::Task<void> checking = diagnostics.checkEmbeddingConsistency(text, vector);
        co_await std::move(checking);
    }
    co_return vector;
}

}  // namespace sorvane
