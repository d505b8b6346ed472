#pragma once

#include "platform/LanguageRecognizer.h"

#include <QMap>
#include <QString>

namespace sorvane {

struct LanguageDetectionResult {
    bool isEnglish = true;
    QString detectedLanguage;          // "en" when English, else the strongest other language
    QMap<QString, double> hypotheses;  // the hypotheses the verdict rests on (at most 5)
};

// Whether an extracted text is English. Leans towards English: a text is not
// English only when English weighs too little and one other language is nearly
// certain. Stateless, synchronous, callable from any thread.
class LanguageDetectionUtility {
public:
    LanguageDetectionUtility() = delete;

    static LanguageDetectionResult detectEnglishLanguage(const QString& text);
    static LanguageDetectionResult detectEnglishLanguage(const QString& text,
                                                         const LanguageRecognizer& recognizer);

    // The text without addresses, numbers, symbols and short filler words.
    // Runs over at most the first cleaningPrefixLength characters, each
    // pattern under a time limit, so that no input can stall the caller.
    static QString preprocessContentForLanguageDetection(const QString& text);

    static QMap<QString, double> chooseBetterHypotheses(const QMap<QString, double>& raw,
                                                        const QMap<QString, double>& cleaned);

    static constexpr qsizetype cleaningPrefixLength = 20000;
    // ICU match steps (about a millisecond each) allowed per pattern match.
    static constexpr int regexTimeLimit = 100;
};

}  // namespace sorvane
