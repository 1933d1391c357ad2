// Runs in Asia/Baghdad (UTC+3, no daylight saving) so local times are fixed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <QTimeZone>

#include "core/date_utils.h"
#include "vantor/firestore/timestamp.h"

namespace vantor {
namespace {

// Checks how dates are read from texts, date-times and Firestore timestamps, and how they are
// written for display and as ISO text. Expected values come from this helper, which builds them in
// the process's time zone, so main() sets that zone before a test runs. The first test reports a
// zone that did not take, which would otherwise show up as puzzling differences of hours in the
// others.
QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

TEST(DateUtils, RunsInTheFixedTestZone) {
  ASSERT_EQ(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::LocalTime).offsetFromUtc(), 3 * 3600)
      << "the time zone did not take";
}

struct ParseCase {
  const char* input;
  // Empty means that the text must be refused.
  std::optional<QDateTime> expected;
};

TEST(DateUtils, ParsesTexts) {
  // Texts with an offset are converted: 01:07 at -05:00 is 06:07 UTC, which is 09:07 in Baghdad.
  // Fractions are cut to milliseconds, so .123456 becomes 123.
  const ParseCase cases[] = {
      {"2026-03-05", local(2026, 3, 5)},
      {"2026-3-5", local(2026, 3, 5)},  // one-digit month and day are padded
      {"2026-03-05T09:07", local(2026, 3, 5, 9, 7)},
      {"2026-03-05 09:07:30", local(2026, 3, 5, 9, 7, 30)},
      {"2026-03-05T09:07:30.123456", local(2026, 3, 5, 9, 7, 30).addMSecs(123)},
      {"2026-03-05T06:07:00Z", local(2026, 3, 5, 9, 7)},  // an instant, shown in local time
      {"2026-03-05T09:07:00+03:00", local(2026, 3, 5, 9, 7)},
      {"2026-03-05T01:07:00-05:00", local(2026, 3, 5, 9, 7)},
      {"  2026-03-05T09:07  ", local(2026, 3, 5, 9, 7)},  // trimmed
      {"2026-3-5T09:30", local(2026, 3, 5, 9, 30)},
      {"2026-3-5 9:30", std::nullopt},  // the hour is not padded
      {"2026-13-01", std::nullopt},
      {"2026-02-30", std::nullopt},
      {"05/03/2026", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"tomorrow", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parseVantorDate(QString::fromUtf8(c.input));
    // An assertion rather than an expectation, because parsed is dereferenced below whenever a
    // date was expected.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.input;
    if (c.expected) {
      EXPECT_EQ(parsed->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch()) << c.input;
    }
  }
}

TEST(DateUtils, ParsesOtherValues) {
  EXPECT_FALSE(parseVantorDate(QVariant()).has_value());
  EXPECT_FALSE(parseVantorDate(QVariant::fromValue(nullptr)).has_value());
  const QDateTime date = local(2026, 3, 5, 9, 7);
  EXPECT_EQ(parseVantorDate(date), date);
  // 06:07 UTC plus three hours is the 09:07 of the local date above.
  const firestore::Timestamp stamp{QDateTime(QDate(2026, 3, 5), QTime(6, 7), Qt::UTC).toSecsSinceEpoch(), 0};
  ASSERT_TRUE(parseVantorDate(QVariant::fromValue(stamp)).has_value());
  EXPECT_EQ(parseVantorDate(QVariant::fromValue(stamp))->toMSecsSinceEpoch(), date.toMSecsSinceEpoch());
  // A count of milliseconds is no date.
  EXPECT_FALSE(parseVantorDate(QVariant::fromValue<qint64>(1772690820000)).has_value());
}

TEST(DateUtils, FormatsInLocalTime) {
  // Seconds are cut, not rounded: 23:59:59 stays 23:59 on the same day. The count in the last row
  // is the same instant as the first row, yet it comes out as bare digits because numbers are not
  // taken for dates.
  const struct {
    QVariant input;
    QString expected;
  } cases[] = {
      {QStringLiteral("2026-03-05T06:07:00Z"), QStringLiteral("2026-03-05  09:07")},
      {QStringLiteral("2026-3-5"), QStringLiteral("2026-03-05  00:00")},
      {QVariant(local(2026, 12, 31, 23, 59, 59)), QStringLiteral("2026-12-31  23:59")},
      {QStringLiteral("2026-3-5 9:30"), QStringLiteral("2026-3-5 9:30")},  // not a date: shown as it is
      {QStringLiteral("   "), QStringLiteral("   ")},                      // blanks kept
      {QVariant(), QString()},
      {QVariant::fromValue<qint64>(1772690820000), QStringLiteral("1772690820000")},
  };
  for (const auto& c : cases) EXPECT_EQ(formatLocalDateTime(c.input), c.expected) << c.input.toString().toStdString();
}

TEST(DateUtils, WritesLocalIsoTimestamps) {
  // Milliseconds are filled to three digits, so 45 is written as .045.
  EXPECT_EQ(localIsoTimestamp(local(2026, 3, 5, 9, 7, 3).addMSecs(45)), QStringLiteral("2026-03-05T09:07:03.045"));
  // A UTC value is converted to local time first, and the text carries no zone.
  EXPECT_EQ(localIsoTimestamp(QDateTime(QDate(2026, 3, 5), QTime(6, 7), Qt::UTC)),
            QStringLiteral("2026-03-05T09:07:00.000"));
}

}  // namespace
}  // namespace vantor

int main(int argc, char** argv) {
  // The last argument overwrites a TZ inherited from the environment, and tzset() makes the C
  // library read the new value.
  setenv("TZ", "Asia/Baghdad", 1);
  tzset();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
