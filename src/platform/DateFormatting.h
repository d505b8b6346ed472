#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Dates written the way the user's locale writes them, over ICU's date
// formats (Qt has no "medium" date style).
namespace sorvane::DateFormatting {

// The medium date style and the short time style of `locale`, in the local
// time zone ("Dec 17, 2026, 4:48 AM" in American English).
QString mediumDateShortTime(const QDateTime& time, const QLocale& locale = QLocale());

}  // namespace sorvane::DateFormatting
