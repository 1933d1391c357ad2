// The registration form's rules: every field rule as one table, the phone normalisation, and the
// governorates.
#include <gtest/gtest.h>

#include "core/account/registration_rules.h"
#include "core/app_translations.h"
#include "core/vantor_app.h"
#include "qstring_printer.h"

namespace vantor {
namespace {

// Converts from UTF-8 before repeating, so the count is in QString units, not bytes: "ص" takes two
// bytes but is one unit, and repeated("ص", 120) has size 120, exactly on the name limit.
QString repeated(const char* piece, int times) { return QString::fromUtf8(piece).repeated(times); }

// Each validator returns its error text, or an empty string when the input passes. The expected
// texts are Arabic, so the test needs the application language to be Arabic while the table is
// built, because the validators run at that moment and not in the loop below.
TEST(RegistrationRules, EveryFieldRule) {
  const QString pharmacyLabel = QStringLiteral("اسم الصيدلية");
  const QString pharmacistLabel = QStringLiteral("اسم الصيدلي");
  // Too few characters, too many characters and a wrong digit count all give this one text, so a
  // failing phone row does not show which limit was hit.
  const QString phoneMessage = QStringLiteral("أدخل رقم هاتف صحيحاً يتكون من 7 إلى 15 رقماً.");
  const QString codeTooShort = QStringLiteral("يجب أن يتجاوز الرمز 8 أحرف أو أرقام");
  const QString codeTooLong = QStringLiteral("يجب ألا يتجاوز الرمز 128 حرفاً.");
  // Holds the validator's finished result beside the wanted text. Both are plain strings, so rows
  // for validators with different parameters fit in one table.
  struct Row {
    const char* name;
    QString message;
    QString expected;  // empty: passes
  };
  // Nine characters, the shortest code that passes, so the confirmation rows that compare against
  // it test the match and not the length.
  const QString code = QStringLiteral("Code-1234");
  // 5 digits + 9 × 2 filler characters + a blank and 6 digits = 30 characters with 11 digits. The
  // digit count is well within range, so only the limit on typed characters can decide the result;
  // the second blank in the next string makes it 31.
  const QString thirty = QStringLiteral("07701") + repeated(" -", 9) + QStringLiteral(" 234567");
  const QString thirtyOne = QStringLiteral("07701") + repeated(" -", 9) + QStringLiteral("  234567");
  // Checks the test data itself: a miscounted filler would move the phone rows off the 30/31
  // boundary without any other sign.
  EXPECT_EQ(thirty.size(), 30);
  EXPECT_EQ(thirtyOne.size(), 31);
  // Rows sit on both sides of each limit. Lengths are taken after trimming: " ص " is three typed
  // characters but counts as one and fails, while a blank in front of the 30-character phone still
  // passes. "123456" is long enough as typed but has one digit too few. The shadda in "حيّ" counts
  // as a character, which brings that address to three. "Code" confirmed by "Code" matches, yet
  // reports the length, so the length rule comes before the comparison.
  const Row rows[] = {
      // names: 2 to 120 characters of the trimmed text, the label in the message
      {"pharmacy name of one letter", registrationNameValidator(QStringLiteral(" ص "), pharmacyLabel),
       QStringLiteral("يجب أن يتكون اسم الصيدلية من حرفين على الأقل.")},
      {"pharmacy name of two letters", registrationNameValidator(QStringLiteral("صي"), pharmacyLabel), {}},
      {"pharmacy name of 120", registrationNameValidator(repeated("ص", 120), pharmacyLabel), {}},
      {"pharmacy name of 121", registrationNameValidator(repeated("ص", 121), pharmacyLabel),
       QStringLiteral("يجب ألا يتجاوز اسم الصيدلية 120 حرفاً.")},
      {"pharmacist name of blanks", registrationNameValidator(QStringLiteral("    "), pharmacistLabel),
       QStringLiteral("يجب أن يتكون اسم الصيدلي من حرفين على الأقل.")},
      {"pharmacist name of 121", registrationNameValidator(repeated("a", 121), pharmacistLabel),
       QStringLiteral("يجب ألا يتجاوز اسم الصيدلي 120 حرفاً.")},
      // phone: 6 to 30 typed characters, 7 to 15 digits in the national form
      {"a local mobile number", registrationPhoneValidator(QStringLiteral("07701234567")), {}},
      {"international form with + and blanks",
       registrationPhoneValidator(QStringLiteral("+964 770 123 4567")),
       {}},
      {"international form with 00", registrationPhoneValidator(QStringLiteral("00964 770 123 4567")), {}},
      {"Arabic-Indic digits", registrationPhoneValidator(QStringLiteral("٠٧٧٠١٢٣٤٥٦٧")), {}},
      {"extended Arabic-Indic digits", registrationPhoneValidator(QStringLiteral("۰۷۷۰۱۲۳۴۵۶۷")), {}},
      {"five typed characters", registrationPhoneValidator(QStringLiteral("12345")), phoneMessage},
      {"six characters of six digits", registrationPhoneValidator(QStringLiteral("123456")), phoneMessage},
      {"seven digits", registrationPhoneValidator(QStringLiteral("1234567")), {}},
      {"fifteen digits", registrationPhoneValidator(repeated("1", 15)), {}},
      {"sixteen digits", registrationPhoneValidator(repeated("1", 16)), phoneMessage},
      {"30 characters holding 11 digits", registrationPhoneValidator(thirty), {}},
      {"31 characters holding 11 digits", registrationPhoneValidator(thirtyOne), phoneMessage},
      {"31 characters of which the outer blanks do not count",
       registrationPhoneValidator(QStringLiteral(" ") + thirty),
       {}},
      {"letters only", registrationPhoneValidator(QStringLiteral("phone number")), phoneMessage},
      // address: 3 to 300
      {"address of two", registrationAddressValidator(QStringLiteral(" حي ")),
       QStringLiteral("يجب أن يتكون العنوان من 3 أحرف على الأقل.")},
      {"address of three", registrationAddressValidator(QStringLiteral("حيّ")), {}},
      {"address of 300", registrationAddressValidator(repeated("ع", 300)), {}},
      {"address of 301", registrationAddressValidator(repeated("ع", 301)),
       QStringLiteral("يجب ألا يتجاوز العنوان 300 حرف.")},
      // account code: 9 to 128, blanks around do not count
      {"code of 8", accountCodeValidator(QStringLiteral("  12345678  ")), codeTooShort},
      {"code of 9", accountCodeValidator(QStringLiteral("123456789")), {}},
      {"code of 128", accountCodeValidator(repeated("x", 128)), {}},
      {"code of 129", accountCodeValidator(repeated("x", 129)), codeTooLong},
      // confirmation: the code's rule, then the same trimmed text
      {"confirmation equal but for blanks",
       accountCodeConfirmationValidator(QStringLiteral(" Code-1234 "), code),
       {}},
      {"confirmation that differs", accountCodeConfirmationValidator(QStringLiteral("Code-12345"), code),
       QStringLiteral("رمز الحساب غير متطابق")},
      {"confirmation too short",
       accountCodeConfirmationValidator(QStringLiteral("Code"), QStringLiteral("Code")), codeTooShort},
  };
  for (const Row& row : rows) {
    // Adds the row name to a failure message, since all rows share the one expectation below;
    // EXPECT_EQ lets the remaining rows run after a failure.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.message, row.expected);
  }
}

TEST(RegistrationRules, MessagesFollowTheLanguage) {
  // The language belongs to the shared VantorApp instance and outlives this test. Both messages
  // are fetched while it is "ku", and Arabic is set again before anything is compared, so tests
  // that expect Arabic text are not affected.
  VantorApp::instance().assignLanguageCode(QStringLiteral("ku"));
  const QString kurdish = registrationPhoneValidator(QStringLiteral("1"));
  const QString name = registrationNameValidator(QStringLiteral("x"), QStringLiteral("اسم الصيدلية"));
  VantorApp::instance().assignLanguageCode(QStringLiteral("ar"));
  EXPECT_EQ(kurdish,
            AppTranslations::toKurdish(QStringLiteral("أدخل رقم هاتف صحيحاً يتكون من 7 إلى 15 رقماً.")));
  // The name message is joined first and translated as a whole.
  EXPECT_EQ(name,
            AppTranslations::toKurdish(QStringLiteral("يجب أن يتكون اسم الصيدلية من حرفين على الأقل.")));
}

// Separators are dropped, other digit scripts become ASCII, and a leading 964 or 00964 is replaced
// by 0: "+964 770 123 4567" gives 9647701234567, then 07701234567. In "0964770" the 964 follows a
// single 0, so it is no country prefix and the text stays as it is. Input without digits gives an
// empty string.
TEST(RegistrationRules, PhoneIdentityIsTheNationalForm) {
  const std::pair<QString, QString> rows[] = {
      {QStringLiteral("+964 770 123 4567"), QStringLiteral("07701234567")},
      {QStringLiteral("00964-770-123-4567"), QStringLiteral("07701234567")},
      {QStringLiteral("٠٧٧٠ ١٢٣ ٤٥٦٧"), QStringLiteral("07701234567")},
      {QStringLiteral("(0770) 123.4567"), QStringLiteral("07701234567")},
      {QStringLiteral("9647701234567"), QStringLiteral("07701234567")},
      {QStringLiteral("0964770"), QStringLiteral("0964770")},
      {QStringLiteral("no digits"), QString()},
  };
  for (const auto& [typed, national] : rows)
    EXPECT_EQ(normalizePhoneIdentity(typed), national) << typed.toStdString();
}

TEST(RegistrationRules, IdentityTextIgnoresSpellingVariants) {
  // The two spellings differ in blanks, the hyphen, ة against ه and أ against ا. Comparing two
  // normalised results shows that they match, while the next two checks fix the exact output.
  EXPECT_EQ(normalizeIdentityText(QStringLiteral("  صيدلية  أمل-الشفاء ")),
            normalizeIdentityText(QStringLiteral("صيدليه امل الشفاء")));
  // إ becomes ا and ى becomes ي, while the standalone ء is kept. The slash, Arabic comma, full
  // stop and blank disappear without leaving a gap, so words run together.
  EXPECT_EQ(normalizeIdentityText(QStringLiteral("إسراء/مصطفى، الكبرى.")),
            QStringLiteral("اسراءمصطفيالكبري"));
  EXPECT_EQ(normalizeIdentityText(QStringLiteral("Pharmacy_A\\B")), QStringLiteral("pharmacyab"));
}

TEST(RegistrationRules, TheEighteenGovernoratesInOrder) {
  const QStringList& options = governorateOptions();
  // ASSERT stops the test here on a wrong size, because at(11) and last() below need a list that
  // is long enough.
  ASSERT_EQ(options.size(), 18);
  EXPECT_EQ(options.first(), QStringLiteral("بغداد"));
  EXPECT_EQ(options.at(1), QStringLiteral("واسط"));
  EXPECT_EQ(options.at(11), QStringLiteral("صلاح الدين"));
  EXPECT_EQ(options.last(), QStringLiteral("دهوك"));
  // A set drops duplicates, so 18 remaining entries prove that no name appears twice, which the
  // size check alone would miss.
  EXPECT_EQ(QSet<QString>(options.begin(), options.end()).size(), 18);
}

}  // namespace
}  // namespace vantor
