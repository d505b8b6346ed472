// The classification of one file: text, language, input, scores, suggestion.
#include "classification/ONNXAIService.h"

#include "classification/CategoryScoring.h"
#include "classification/DebugEmbeddingManager.h"
#include "classification/FallbackRules.h"
#include "extraction/ExtractionConfiguration.h"
#include "extraction/FileContentExtractor.h"
#include "extraction/LanguageDetectionUtility.h"
#include "model/CategoryStore.h"
#include "model/StructuredLogger.h"
#include "platform/Graphemes.h"

namespace sorvane {

namespace {

// Names the runtime binding in the reasoning texts.
const QString kInferenceLabel = QStringLiteral("ONNX Runtime inference: ");
const QString kNoModelText =
    QStringLiteral("ONNX Runtime model not available, using rule-based classification");

// Like "%.2f" but independent of the process locale (printf follows LC_NUMERIC,
// which Qt sets from the environment).
QString formatTwoDecimals(double value) { return QString::number(value, 'f', 2); }

}  // namespace

// The name "Invoices" with 0.756 gives "ONNX Runtime inference: Invoices (confidence: 0.76)".
QString ONNXAIService::reasoningText(const QString& categoryName, double displayConfidence) {
    return kInferenceLabel + categoryName + QStringLiteral(" (confidence: ") +
           formatTwoDecimals(displayConfidence) + QLatin1Char(')');
}

// Readable content is cut to a limit that depends on the file type, counted in graphemes so that
// no visible character is split. Without readable content the name has to do: "scan.PDF" gives
// "File named 'scan.PDF' with extension 'PDF'", the case kept as it is.
QString ONNXAIService::classificationInput(const QString& filename, const QString& content, FileType type,
                                           bool isContentReadable) {
    if (isContentReadable) {
        const ExtractionConfiguration& config = ExtractionConfiguration::defaults();
        const qsizetype limit = static_cast<qsizetype>(config.classificationInputLimitFor(type));
        return QStringLiteral("Document titled '") + filename + QStringLiteral("' contains: ") +
               Graphemes::prefix(content, limit);
    }
    // The last dot decides: "a.tar.gz" has the extension "gz" and ".profile" has "profile". A name
    // without a dot, or ending in one, such as "notes.", gets the form without an extension.
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : filename.mid(dot + 1);
    if (!extension.isEmpty()) {
        return QStringLiteral("File named '") + filename + QStringLiteral("' with extension '") + extension +
               QLatin1Char('\'');
    }
    return QStringLiteral("File named '") + filename + QLatin1Char('\'');
}

// gcc 12 destroys temporaries of a co_await expression twice: every task and
// argument below is named before it is awaited.
QCoro::Task<FileSuggestion> ONNXAIService::suggestFolder(const FileItem& fileArg) {
    const FileItem file = fileArg;  // before the first suspension
    // Reading the text can suspend, and the service may be destroyed meanwhile. The guarded
    // pointer tells afterwards, and the local extractor pointer keeps the extractor alive for the
    // reading in either case.
    QPointer<ONNXAIService> self(this);
    std::shared_ptr<FileContentExtractor> extractor = contentExtractor_;
    QCoro::Task<QString> reading = extractor->extractContentLegacy(file);
    const QString content = co_await std::move(reading);
    // The bound is exclusive: 10 graphemes still count as unreadable, 11 as readable. The result
    // chooses the form of the input text and is passed on in the suggestion.
    const bool isContentReadable = Graphemes::count(content) > 10;
    const bool isEnglish = LanguageDetectionUtility::detectEnglishLanguage(content).isEnglish;
    // Checked before any member is used again. ruleBasedSuggestion is static, so it can answer
    // without the service.
    if (self.isNull()) {
        // The service went away while the text was read: answer by the rules.
        co_return ruleBasedSuggestion(file, isContentReadable, isEnglish);
    }
    QCoro::Task<FileSuggestion> classifying =
        classifyWithONNX(file.name, content, file, isContentReadable, isEnglish);
    FileSuggestion suggestion = co_await std::move(classifying);
    co_return suggestion;
}

// Builds the answer from the file name alone. The content length is reported as 0 even when text
// was read, because none of it was used, and the single top category repeats the confidence of
// 0.6.
FileSuggestion ONNXAIService::ruleBasedSuggestion(const FileItem& file, bool isContentReadable,
                                                  bool isEnglish) {
    FileSuggestion suggestion = FileCategorizationUtility::suggestionByFilename(file, 0.6, kNoModelText);
    suggestion.isContentReadable = isContentReadable;
    suggestion.contentLength = 0;
    suggestion.isEnglish = isEnglish;
    suggestion.topCategories = {ClassificationResult{suggestion.categoryName, 0.6f, 0.6, {}}};
    return suggestion;
}

QCoro::Task<FileSuggestion> ONNXAIService::classifyWithONNX(const QString& filenameArg,
                                                            const QString& contentArg, const FileItem& fileArg,
                                                            bool isContentReadable, bool isEnglish) {
    // Copied before the first suspension: the caller's values need not outlive it.
    const QString filename = filenameArg;
    const QString content = contentArg;
    const FileItem file = fileArg;
    // Decided here, before scoring, so that the file-name rules answer and the reasoning says that
    // no model was available. performSemanticClassificationWithResults would fall back to keyword
    // rules over the text instead.
    if (!session_) {
        StructuredLogger(StructuredLogger::newTaskId(), LogCategory::classification).error([] {
            return QStringLiteral("ONNX session not available");
        });
        co_return ruleBasedSuggestion(file, isContentReadable, isEnglish);
    }

    const QString input = classificationInput(filename, content, file.type, isContentReadable);
    QCoro::Task<ClassificationResults> scoring = performSemanticClassificationWithResults(input);
    const ClassificationResults results = co_await std::move(scoring);
    const ClassificationResult& top = results.topResult;

    FileSuggestion suggestion;
    suggestion.id = QUuid::createUuid();
    suggestion.file = file;
    suggestion.suggestedFolder = top.categoryName;
    suggestion.confidence = top.displayConfidence;
    suggestion.reasoning = reasoningText(top.categoryName, top.displayConfidence);
    suggestion.categoryName = top.categoryName;
    suggestion.isContentReadable = isContentReadable;
    // Counts the whole extracted text, not the part that classificationInput cut out for the
    // model.
    suggestion.contentLength = Graphemes::count(content);
    suggestion.isEnglish = isEnglish;
    suggestion.fileExists = true;
    suggestion.fileExistsAtDestination = false;
    // At most five entries; a shorter list is taken whole, such as the single entry of the keyword
    // rules.
    suggestion.topCategories = results.results.mid(0, 5);
    suggestion.activeDestinationName = top.categoryName;
    co_return suggestion;
}

// Embeds the text and scores it against the categories. Without a session, or when the embedding
// throws, the keyword rules answer with a result of the same type, so the caller needs no case of
// its own.
QCoro::Task<ClassificationResults> ONNXAIService::performSemanticClassificationWithResults(
    const QString& documentTextArg) {
    const QString documentText = documentTextArg;
    const QString taskId = StructuredLogger::newTaskId();
    const StructuredLogger logger(taskId, LogCategory::classification);
    if (!session_) {
        logger.error([] { return QStringLiteral("ONNX session not available, using fallback"); });
        QCoro::Task<KeywordClassification> rules = performSimplifiedClassification(documentText);
        const KeywordClassification keyword = co_await std::move(rules);
        co_return keywordResults(keyword);
    }

    // Taken once, before the embedding can suspend. The scoring and the debug entries below
    // therefore see the same categories, even if the store changes during the model run.
    const QList<Category> snapshot = CategoryStore::snapshot();
    std::vector<float> documentEmbedding;
    QString failure;
    try {
        QCoro::Task<std::vector<float>> embedding = generateEmbeddingInternal(documentText);
        documentEmbedding = co_await std::move(embedding);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // The fallback is awaited out here because C++ does not allow co_await inside a catch handler;
    // the handler only keeps the text. A null string means that the embedding succeeded.
    if (!failure.isNull()) {
        logger.error([failure] {
            return QStringLiteral("Semantic classification failed: ") + failure +
                   QStringLiteral(", using fallback");
        });
        QCoro::Task<KeywordClassification> rules = performSimplifiedClassification(documentText);
        const KeywordClassification keyword = co_await std::move(rules);
        co_return keywordResults(keyword);
    }

    ClassificationResults results = CategoryScoring::classifyDocument(documentEmbedding, snapshot, taskId);

    // The entries are gathered only with debugging on, as this searches the snapshot again for
    // each result and copies a vector.
    if (DebugConfig::debugInference()) {
        QList<CategoryDebugInput> entries;
        for (const ClassificationResult& r : results.results) {
            std::vector<float> first;
            // Results carry only the category's name, so the vector is looked up by it. The first
            // match ends the search, and only its first vector is logged; it stays empty if the
            // category has none.
            for (const Category& c : snapshot) {
                if (c.name == r.categoryName) {
                    if (!c.embeddings.empty()) first = c.embeddings.front();
                    break;
                }
            }
            entries.append({r.categoryName, std::move(first), r.absoluteSimilarity, r.displayConfidence});
        }
        DebugEmbeddingManager::shared().logClassificationInternal(documentText, documentEmbedding, entries,
                                                                  results.topResult.categoryName,
                                                                  results.topResult.displayConfidence);
    }
    co_return results;
}

QCoro::Task<KeywordClassification> ONNXAIService::performSimplifiedClassification(const QString& documentText) {
    // No suspension: the text is used before the caller's frame could move on.
    co_return KeywordRules::classify(documentText);
}

ClassificationResults ONNXAIService::keywordResults(const KeywordClassification& keyword) {
    return ClassificationResults(QList<ClassificationResult>{
        {keyword.categoryName, static_cast<float>(keyword.confidence), keyword.confidence, {}}});
}

}  // namespace sorvane
