#include "platform/LanguageRecognizer.h"

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <algorithm>
#include <limits>

namespace sorvane {

namespace {

class CompactLanguageDetector final : public LanguageRecognizer {
public:
    QList<LanguageHypothesis> hypotheses(const QString& text, int maxCount) const override {
        QList<LanguageHypothesis> result;
        if (maxCount <= 0 || text.isEmpty()) return result;
        QByteArray utf8 = text.toUtf8();  // always valid UTF-8, as CLD2 requires
        if (utf8.size() > std::numeric_limits<int>::max()) utf8.truncate(std::numeric_limits<int>::max());
        CLD2::Language languages[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
        int percents[3] = {0, 0, 0};
        int textBytes = 0;
        bool reliable = false;
        CLD2::ExtDetectLanguageSummary(utf8.constData(), static_cast<int>(utf8.size()), /*is_plain_text=*/true,
                                       languages, percents, &textBytes, &reliable);
        const auto known = [&](int i) {
            return languages[i] != CLD2::UNKNOWN_LANGUAGE && languages[i] != CLD2::TG_UNKNOWN_LANGUAGE &&
                   percents[i] > 0;
        };
        // CLD2's percentages are shares of all the text's bytes, spaces, digits
        // and signs included, so even clear Chinese or German scores below
        // 100. A reliable result counts shares of the text it could classify;
        // an unreliable one keeps the plain byte share, so it never looks sure.
        int classified = 0;
        for (int i = 0; i < 3; ++i) {
            if (known(i)) classified += percents[i];
        }
        const double whole = reliable && classified > 0 ? double(classified) : 100.0;
        for (int i = 0; i < 3 && result.size() < maxCount; ++i) {
            if (!known(i)) continue;
            result.append({QString::fromLatin1(CLD2::LanguageCode(languages[i])), percents[i] / whole});
        }
        std::stable_sort(result.begin(), result.end(),
                         [](const auto& a, const auto& b) { return a.confidence > b.confidence; });
        return result;
    }
};

}  // namespace

std::shared_ptr<const LanguageRecognizer> LanguageRecognizer::compactLanguageDetector() {
    // Never destroyed: threads that detect may run on while the process exits.
    static const auto* instance =
        new std::shared_ptr<const LanguageRecognizer>(std::make_shared<const CompactLanguageDetector>());
    return *instance;
}

}  // namespace sorvane
