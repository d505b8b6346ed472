/*
 * Compiles ICU patterns and replaces their matches with literal text. The constructor compiles
 * once; replaceAll makes a matcher for each call, so the object itself never changes. A pattern
 * that failed to compile leaves pattern_ null, and replaceAll then hands its input back unchanged.
 */
#include "extraction/IcuRegex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace sorvane {

IcuRegex::IcuRegex(const char16_t* pattern, std::uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString(pattern), flags, parseError, status));
    if (U_FAILURE(status)) pattern_.reset();
}

IcuRegex::~IcuRegex() = default;

QString IcuRegex::replaceAll(const QString& text, const QString& replacement, std::int32_t timeLimit,
                             bool* timedOut) const {
    if (timedOut) *timedOut = false;
    if (!pattern_ || text.isEmpty()) return text;
    // Aliases the string's buffer without copying. The matcher keeps a reference to input, so
    // input must be declared before it and outlive it.
    const icu::UnicodeString input(false, reinterpret_cast<const char16_t*>(text.utf16()),
                                   static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return text;
    if (timeLimit > 0) matcher->setTimeLimit(timeLimit, status);

    // appendReplacement treats $ and \ specially: the replacements here are
    // literal, so give the matcher an escaped copy.
    QString escaped = replacement;
    // Backslashes go first; otherwise those added before each $ would be doubled in turn.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('$'), QStringLiteral("\\$"));
    const icu::UnicodeString replacementText(false, reinterpret_cast<const char16_t*>(escaped.utf16()),
                                             static_cast<int32_t>(escaped.size()));

    icu::UnicodeString result;
    matcher->reset();
    while (matcher->find(status)) {
        matcher->appendReplacement(result, replacementText, status);
        if (U_FAILURE(status)) break;
    }
    // Both limits keep the replacements made so far; other failures return the original text.
    // Clearing status marks the partial result as usable.
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW) {
        if (timedOut) *timedOut = true;
        status = U_ZERO_ERROR;
    } else if (U_FAILURE(status)) {
        return text;
    }
    // The tail after the last replacement (the whole rest after a time-out).
    matcher->appendTail(result);
    return QString(reinterpret_cast<const QChar*>(result.getBuffer()), result.length());
}

}  // namespace sorvane
