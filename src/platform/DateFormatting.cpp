/*
 * Formats a point in time through ICU with a medium date and a short time, falling back to Qt's
 * own short format when ICU gives no formatter.
 */
#include "platform/DateFormatting.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace sorvane::DateFormatting {

QString mediumDateShortTime(const QDateTime& time, const QLocale& locale) {
    if (!time.isValid()) return {};
    // Qt's "C" locale is ICU's POSIX English.
    const QByteArray name = locale.language() == QLocale::C ? QByteArrayLiteral("en_US_POSIX")
                                                            : locale.name().toLatin1();
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale(name.constData())));
    if (!format) return QLocale(locale).toString(time.toLocalTime(), QLocale::ShortFormat);
    icu::UnicodeString text;
    // UDate counts milliseconds since the epoch in UTC, as Qt does here; the formatter itself
    // converts to the default time zone.
    format->format(static_cast<UDate>(time.toMSecsSinceEpoch()), text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace sorvane::DateFormatting
