// The options screen's rules that need no backend: the dialogs' checks, the map handed back,
// the about text and the account-deletion page.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "core/options/pharmacist_options_rules.h"
#include "core/options/pharmacist_options_screen_state.h"
#include "qstring_printer.h"
#include "test_cloud.h"
#include "vantor/build_settings.h"

namespace vantor {
namespace {

// Checks the functions behind the options screen with tables of inputs and no backend. The two
// entry checks return the message to show, and an empty string means that the entry passes. The
// other cases cover the map handed back, the about text and the deletion page, which is opened
// through a fake launcher. The about case changes the application version, which is global to the
// process, and clears it again before it ends.
const QString kPhoneProblem = QStringLiteral("أدخل رقم هاتف صحيحاً يتكون من 7 إلى 15 رقماً.");
const QString kCodeLength = QStringLiteral("يجب أن يتكون الرمز من 9 إلى 128 حرفاً أو رقماً.");
const QString kCodeMismatch = QStringLiteral("الرمزان غير متطابقين.");

TEST(OptionsRules, PhoneEntries) {
  // The limits apply to the number of digits, not to the entry as typed: 00964770123456789 has 17
  // digits on the screen and still passes, while 16 digits without a country prefix fail. The last
  // row has only 11 digits but 10 + 21 + 1 = 32 characters, so it fails on the length of the entry
  // alone.
  const struct {
    QString entry;
    bool passes;
  } cases[] = {
      {QStringLiteral("07701234567"), true},
      {QStringLiteral("  0770123  "), true},                   // 7 digits, trimmed first
      {QStringLiteral("077012"), false},                       // 6 digits
      {QStringLiteral("+964 770 123 4567"), true},             // the national form counts: 11 digits
      {QStringLiteral("00964770123456789"), true},             // 15 digits in the national form
      {QStringLiteral("0770123456789012"), false},             // 16 digits
      {QStringLiteral("٠٧٧٠١٢٣٤٥٦٧"), true},                   // Arabic-Indic digits
      {QStringLiteral("phone number"), false},                 // no digits
      {QStringLiteral("0770-123-4567 ext. 12345678"), false},  // 19 digits
      {QStringLiteral("0770123456") + QString(21, QLatin1Char(' ')) + QStringLiteral("7"), false},  // 32 long
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.toStdString());
    EXPECT_EQ(phoneEntryProblem(c.entry), c.passes ? QString() : kPhoneProblem);
  }
}

TEST(OptionsRules, AccountCodeEntries) {
  // Nine characters is the shortest code that passes, and the table tries both sides of both
  // limits: 8 and 9, 128 and 129. The padded abcdefgh is 14 characters as typed and 8 once
  // trimmed, so counting before trimming would wrongly accept it. The mismatch row uses lengths 9
  // and 10, both allowed, so only the comparison can reject it.
  const QString nine(9, QLatin1Char('a'));
  const struct {
    QString code;
    QString confirmation;
    QString problem;
  } cases[] = {
      {QString(8, QLatin1Char('a')), QString(8, QLatin1Char('a')), kCodeLength},
      {nine, nine, QString()},
      {QStringLiteral("  ") + nine + QStringLiteral(" "), nine, QString()},  // trimmed before both checks
      {QStringLiteral("   abcdefgh   "), QStringLiteral("abcdefgh"), kCodeLength},
      {QString(128, QLatin1Char('b')), QString(128, QLatin1Char('b')), QString()},
      {QString(129, QLatin1Char('b')), QString(129, QLatin1Char('b')), kCodeLength},
      {nine, nine + QStringLiteral("x"), kCodeMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code.toStdString() + " / " + c.confirmation.toStdString());
    EXPECT_EQ(accountCodeEntryProblem(c.code, c.confirmation), c.problem);
  }
}

TEST(OptionsRules, TheResultIsANewMapWithTheDutyState) {
  const QVariantMap profile{{"pharmacy_name", QStringLiteral("صيدلية النور")}, {"has_delivery", true}};
  const QVariantMap result = optionsResultMap(profile, true);
  EXPECT_EQ(result.value("_device_is_on_duty"), true);
  EXPECT_EQ(result.value("has_delivery"), true);
  // Two entries handed in plus the duty state, so nothing else is added.
  EXPECT_EQ(result.size(), 3);
  EXPECT_FALSE(profile.contains("_device_is_on_duty"));
}

TEST(OptionsRules, TheAboutTextNamesTheHostsVersion) {
  QCoreApplication::setApplicationVersion(QStringLiteral("2.4.1+90"));
  // Paragraphs are found by the blank lines between them, so adding or removing one in the text
  // shifts the indexes used below.
  const QStringList paragraphs = aboutAppText(programVersion()).split(QStringLiteral("\n\n"));
  ASSERT_EQ(paragraphs.size(), 7);
  EXPECT_EQ(paragraphs[0], QStringLiteral("عن Vantor"));
  // The two escapes are the Unicode left-to-right embedding and its closing mark. They keep the
  // digits, dots and plus sign in order inside a right-to-left line.
  EXPECT_EQ(paragraphs[3], QStringLiteral("الإصدار: \u202A2.4.1+90\u202C"));
  EXPECT_EQ(paragraphs[4], QString::fromUtf8(settings::kLegalCopyright));
  EXPECT_EQ(paragraphs[5], QStringLiteral("Vantor"));
  // With no application version set, programVersion() falls back to the build's own text. Clearing
  // it also keeps the version set above from reaching other tests in the process.
  QCoreApplication::setApplicationVersion(QString());
  EXPECT_EQ(programVersion(), QString::fromUtf8(settings::kVersionText));
}

TEST(OptionsRules, TheAccountDeletionPage) {
  // Blanks alone count as no address and get their own message. An address without a scheme, or
  // with ftp, is turned down before the launcher is used; the last row repeats the accepted
  // address, so its failure comes from the launcher.
  const struct {
    const char* address;
    bool launcherFails;
    const char* message;  // empty: opened
  } cases[] = {
      {"  ", false, "رابط طلب حذف الحساب غير مضاف بعد."},
      {"https://vantor.example/account-deletion/", false, ""},
      {"vantor.example/account-deletion/", false, "تعذر فتح صفحة طلب حذف الحساب حالياً."},
      {"ftp://vantor.example/account-deletion/", false, "تعذر فتح صفحة طلب حذف الحساب حالياً."},
      {"https://vantor.example/account-deletion/", true, "تعذر فتح صفحة طلب حذف الحساب حالياً."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    testing::FakeUrlLauncher launcher;
    launcher.failLaunch = c.launcherFails;
    const QString message = testing::await(openAccountDeletionLink(launcher, QString::fromUtf8(c.address)));
    EXPECT_EQ(message, QString::fromUtf8(c.message));
    // Zero is expected for the failing launcher as well, so the list is taken to hold only
    // launches that succeeded.
    EXPECT_EQ(launcher.launched.size(), message.isEmpty() ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vantor
