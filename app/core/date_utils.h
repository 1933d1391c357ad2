// One parser for every form in which the program meets a date (a server time stamp, a date, an
// ISO-8601 text, a year-month-day text with one-digit parts) and one display format.
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <optional>

namespace vantor {

std::optional<QDateTime> parseVantorDate(const QVariant& value);

// "yyyy-MM-dd  HH:mm" in local time, or the value's own text when it is no date.
QString formatLocalDateTime(const QVariant& value);

// The device's local time as written into documents and function arguments: year-month-day,
// "T", hours:minutes:seconds, a point and milliseconds (three more digits when the microseconds
// are not zero), no zone designator.
QString localIsoTimestamp(const QDateTime& time);

}  // namespace vantor
