#pragma once

#include <QString>

#include <cstdint>
#include <memory>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace sorvane {

// A compiled ICU regular expression, shareable between threads (each call
// makes its own matcher). Patterns are fixed at build time; one that does not
// compile is a programming error and matches nothing.
class IcuRegex {
public:
    explicit IcuRegex(const char16_t* pattern, std::uint32_t flags = 0);
    ~IcuRegex();
    IcuRegex(const IcuRegex&) = delete;
    IcuRegex& operator=(const IcuRegex&) = delete;

    // Every non-overlapping match, left to right, replaced by a literal text.
    // timeLimit (ICU match steps, about a millisecond each; 0 = none) bounds
    // the work: when it runs out, the replacements made so far are kept and
    // the rest of the text is left as it was; *timedOut tells.
    QString replaceAll(const QString& text, const QString& replacement, std::int32_t timeLimit = 0,
                       bool* timedOut = nullptr) const;

    bool isValid() const { return pattern_ != nullptr; }

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace sorvane
