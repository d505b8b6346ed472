#pragma once

#include <QList>
#include <QString>

#include <memory>

namespace sorvane {

// One language a recognizer considers, with its confidence from 0 to 1.
struct LanguageHypothesis {
    QString language;  // ISO 639 code as the recognizer writes it ("en", "fr", "zh-Hant")
    double confidence = 0.0;
};

// A statistical language identifier. Tests substitute their own.
class LanguageRecognizer {
public:
    virtual ~LanguageRecognizer() = default;
    // Up to maxCount languages for the text, highest confidence first; empty
    // when the recognizer finds none.
    virtual QList<LanguageHypothesis> hypotheses(const QString& text, int maxCount) const = 0;

    // The identifier written for English.
    static QString english() { return QStringLiteral("en"); }

    // CLD2, thread-safe and stateless: up to three languages, each with its
    // share of the text CLD2 could classify when CLD2 calls its result
    // reliable, else its share of all the text's bytes.
    static std::shared_ptr<const LanguageRecognizer> compactLanguageDetector();
};

}  // namespace sorvane
