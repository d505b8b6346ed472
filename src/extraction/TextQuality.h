#pragma once

#include "extraction/ExtractionConfiguration.h"
#include "model/FileType.h"

#include <QString>
#include <QStringList>

// The text operations the format readers share: two cleaners, quality tests,
// a repetition reducer and the combiner of several samples of one document.
// All are pure, never throw and may run on any thread at once. Counts and cuts
// are in user-perceived characters; the patterns are ICU regular expressions.
namespace sorvane {

// How a reader lays out the text it returns. `flowing` is the classification
// input: every run of white space folded into one space, noise removed.
// `lines` is the text shown to a person (the preview): paragraph and line
// breaks kept, nothing removed but invisible characters.
enum class TextLayout { flowing, lines };

// Drops invisible characters, turns NUL and U+001F into spaces, folds every run
// of white space into one space and trims. Idempotent.
QString cleanTextContent(const QString& text);

// cleanTextContent that keeps the breaks: every line break (CR LF, CR, LF,
// VT, FF, NEL, U+2028, U+2029) becomes one line feed, each line is folded
// and trimmed like cleanTextContent, at most one empty line stands between
// two lines of text, and the whole is trimmed. Idempotent.
QString cleanTextKeepingLines(const QString& text);

// The line under a preview that shows only the beginning of its document.
inline constexpr char kPreviewBeginningNotice[] = "The preview shows the beginning of this document.";

// The text of a preview in at most n characters (no bound when n is
// negative), all it adds included. A text that goes on past them, or whose
// reading stopped before its document's end (goesOn), ends at the end of a
// word where one is near, with "…", then an empty line and
// kPreviewBeginningNotice; any other text comes back unchanged.
QString previewBeginning(const QString& text, qsizetype n, bool goesOn = false);

// Takes the empty line and kPreviewBeginningNotice off the end of a text that
// previewBeginning cut, which keeps its "…", so that the notice is shown
// apart from the document's text. True when the text had them.
bool takePreviewBeginningNotice(QString& text);

// Replaces page numbers, running heads, ISBNs, copyright lines, web and mail
// addresses and telephone numbers by spaces, then folds white space and trims.
QString removeCommonNoisePatterns(const QString& text);

// Whether decoded bytes look like text: more than 5 characters, no U+FFFD and a
// share of printable ASCII above minPrintableASCIIRatio.
bool isValidTextContent(const QString& text, const ExtractionConfiguration& config);

// Whether a page or sample reads like prose (length, sentences, letters, words,
// word length, numbers).
bool isQualityContent(const QString& text, const ExtractionConfiguration& config);

// The same word four times in a row, or one word making up over 30 % of 11+ words.
bool hasExcessiveRepetition(const QString& text);

// Whether an EPUB chapter is prose rather than front or back matter.
bool isQualityEPUBContent(const QString& text);

// Drops words that repeat the word two places back (after the first 5), for
// texts of 11 words or more; shorter texts come back unchanged.
QString filterRepetitiveContent(const QString& text);

// Lower-cased, white space folded, punctuation removed, trimmed.
QString normalizeForComparison(const QString& text);

// Drops samples whose word set is a near-duplicate (Jaccard > 0.8) of an
// earlier kept one; order kept, the first sample always kept.
QStringList filterForDiversity(const QStringList& samples);

// Merges samples into one excerpt within the classification budget of the
// kind (documents 4000, others 2000), weighting middle samples higher. All
// samples blank: the longest sample, whole.
// `separator` joins the samples (one space for the classification input).
QString combineContentSamples(const QStringList& samples, FileType kind, const ExtractionConfiguration& config,
                              const QString& separator = QStringLiteral(" "));

}  // namespace sorvane
