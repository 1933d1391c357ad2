/*
 * Turns loosely typed date values into QDateTime and writes dates back as text. Parsing tries the
 * typed forms first, then strict ISO-8601 text, then the same text with its month and day padded.
 * Display goes through that parser and falls back to the original text, so a value that cannot be
 * read is still shown.
 */
#include "core/date_utils.h"

#include <QRegularExpression>
#include <QTimeZone>

#include "vantor/firestore/timestamp.h"

namespace vantor {
namespace {

// ISO-8601 as the program meets it: yyyy-MM-dd, optionally "T" or a blank and hh:mm with
// optional seconds, fraction and zone ("Z" or ±hh:mm / ±hhmm / ±hh). Without a zone the time is
// local; with one it is an instant.
std::optional<QDateTime> parseIso8601(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(Z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
  const QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch()) return std::nullopt;

  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  // The pattern checks only the shape: 2026-02-30 matches it and is refused here.
  if (!date.isValid()) return std::nullopt;
  int hour = 0, minute = 0, second = 0, msec = 0;
  if (m.capturedLength(4) > 0) {
    hour = m.captured(4).toInt();
    minute = m.captured(5).toInt();
    second = m.capturedLength(6) > 0 ? m.captured(6).toInt() : 0;
    // A fraction is brought to three digits: "5" becomes "500" and "123456" is cut to "123",
    // without rounding.
    if (m.capturedLength(7) > 0) msec = (m.captured(7) + "00").left(3).toInt();
  }
  bool nextDay = false;
  // QTime refuses hour 24, so it becomes 00:00 and the day is added at the end: 2026-03-05T24:00
  // gives 2026-03-06T00:00.
  if (hour == 24 && minute == 0 && second == 0 && msec == 0) {  // 24:00 is the end of the day
    hour = 0;
    nextDay = true;
  }
  const QTime time(hour, minute, second, msec);
  if (!time.isValid()) return std::nullopt;

  const QString zone = m.captured(8);
  QDateTime result;
  if (zone.isEmpty()) {
    result = QDateTime(date, time, Qt::LocalTime);
  } else {
    int offset = 0;
    if (zone != QLatin1String("Z")) {
      QString digits = zone.mid(1);
      digits.remove(QLatin1Char(':'));
      const int hours = digits.left(2).toInt();
      const int minutes = digits.size() > 2 ? digits.mid(2).toInt() : 0;
      if (hours > 23 || minutes > 59) return std::nullopt;
      // In seconds east of UTC: "+03:30" gives (3 * 60 + 30) * 60 = 12600 and "-03" gives -10800.
      offset = (hours * 60 + minutes) * 60 * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    result = QDateTime(date, time, QTimeZone(offset)).toUTC();
  }
  if (nextDay) result = result.addDays(1);
  return result.isValid() ? std::optional(result) : std::nullopt;
}

QString padded(const QString& part) { return part.rightJustified(2, QLatin1Char('0')); }

}  // namespace

std::optional<QDateTime> parseVantorDate(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  if (value.metaType() == QMetaType::fromType<firestore::Timestamp>()) {
    return value.value<firestore::Timestamp>().toDateTime().toLocalTime();
  }
  // Returned as it is, in its own time zone, so a caller that needs local time converts it, as
  // formatLocalDateTime() does.
  if (value.metaType() == QMetaType::fromType<QDateTime>()) return value.toDateTime();

  const QString text = value.toString().trimmed();
  if (text.isEmpty()) return std::nullopt;
  if (auto parsed = parseIso8601(text)) return parsed;

  // A year-month-day text whose month or day has one digit ("2026-3-5"): pad and parse again.
  static const QRegularExpression loose(QStringLiteral(R"(^(\d{4})-(\d{1,2})-(\d{1,2})(.*)$)"));
  const QRegularExpressionMatch m = loose.match(text);
  if (!m.hasMatch()) return std::nullopt;
  // Only the date is padded: "2026-3-5 09:00" is read, but "2026-3-5 9:00" is still refused
  // because the strict pattern wants two hour digits.
  return parseIso8601(m.captured(1) + '-' + padded(m.captured(2)) + '-' + padded(m.captured(3)) +
                      m.captured(4));
}

QString formatLocalDateTime(const QVariant& value) {
  const QString fallback = value.isNull() ? QString() : value.toString();
  const auto date = parseVantorDate(value);
  if (!date) return fallback;
  const QDateTime local = date->toLocalTime();
  // Built from QString::number(), which writes plain 0-9 digits whatever the locale; "2026-3-5" is
  // shown as "2026-03-05  00:00".
  return QString::number(local.date().year()) + '-' + padded(QString::number(local.date().month())) + '-' +
         padded(QString::number(local.date().day())) + QStringLiteral("  ") +
         padded(QString::number(local.time().hour())) + ':' + padded(QString::number(local.time().minute()));
}

// Since the text has no zone, parseVantorDate() reads it back as local time of the device that
// does the reading.
QString localIsoTimestamp(const QDateTime& time) {
  const QDateTime local = time.toLocalTime();
  return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

}  // namespace vantor
