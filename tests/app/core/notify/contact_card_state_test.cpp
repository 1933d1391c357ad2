// The contact card and the phone sheet: their texts in both languages, and what each control
// does.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

#include "core/app_translations.h"
#include "core/notify/contact_card_state.h"
#include "core/vantor_app.h"
#include "test_cloud.h"

namespace vantor {
namespace {

using testing::FakeUrlLauncher;

// Checks the contact card and the phone sheet without a view: their texts in Arabic and Kurdish,
// the clipboard, and the links they ask to have opened. A fake launcher records each link instead
// of opening it, and its list of handled schemes decides whether an action reports success. The
// language is a setting of the one application object, so tests change it through a guard that
// restores Arabic.
QString encoded(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

// Sets the language for a test and puts Arabic back afterwards.
class Language {
 public:
  explicit Language(const QString& code) { VantorApp::instance().assignLanguageCode(code); }
  ~Language() { VantorApp::instance().assignLanguageCode(QStringLiteral("ar")); }
};

TEST(ContactCard, TextsInArabicAndKurdish) {
  FakeUrlLauncher launcher;
  ContactCardState card(launcher);
  // Asks the card anew at each call, so the same comparison serves before and after the change of
  // language.
  const auto texts = [&] {
    return QStringList{card.title(),
                       card.subtitle(),
                       card.administratorLine(),
                       card.openWhatsAppTooltip(),
                       card.copyEmailTooltip(),
                       card.closeLabel()};
  };
  const QStringList arabic{QStringLiteral("تواصل مع الإدارة"),
                           QStringLiteral("للتواصل والدعم"),
                           QStringLiteral("الإدارة: ") + QString::fromUtf8(settings::supportContactName),
                           QStringLiteral("فتح واتساب"),
                           QStringLiteral("نسخ البريد الإلكتروني"),
                           QStringLiteral("إغلاق")};
  EXPECT_EQ(texts(), arabic);
  EXPECT_EQ(card.phoneNumber(), QString::fromUtf8(settings::supportPhoneNumber));
  EXPECT_EQ(card.emailAddress(), QString::fromUtf8(settings::supportEmailAddress));

  // The spy must be connected before the language changes, or the signal would be missed.
  QSignalSpy changed(&card, &ContactCardState::textsChanged);
  Language kurdish(QStringLiteral("ku"));
  EXPECT_GE(changed.count(), 1);
  QStringList expected;
  // The administrator's line is translated as one text, label and name together.
  for (const QString& text : arabic) expected << AppTranslations::toKurdish(text);
  EXPECT_EQ(texts(), expected);
  // Guards the comparison above, which would also pass if the translation simply gave the Arabic
  // back.
  EXPECT_NE(card.title(), arabic[0]);
  // Numbers and addresses are shown as they are.
  EXPECT_EQ(card.phoneNumber(), QString::fromUtf8(settings::supportPhoneNumber));
}

TEST(ContactCard, CopiesTheEmailAddress) {
  FakeUrlLauncher launcher;
  ContactCardState card(launcher);
  // Emptied first, so that text left by something else cannot pass for the copy.
  QGuiApplication::clipboard()->clear();
  EXPECT_EQ(card.copyEmail(), QStringLiteral("تم نسخ البريد الإلكتروني"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(settings::supportEmailAddress));
  EXPECT_TRUE(launcher.launched.empty());
}

TEST(ContactCard, OpensWhatsAppWithTheAdministration) {
  FakeUrlLauncher launcher;
  ContactCardState card(launcher);
  EXPECT_EQ(testing::await(card.openWhatsApp()), LinkOutcome::opened);
  ASSERT_EQ(launcher.launched.size(), 1u);
  // The administration's local number in international form.
  EXPECT_EQ(encoded(launcher.launched[0]),
            QStringLiteral("whatsapp://send?phone=") +
                normalizeIraqiPhoneForWhatsApp(QString::fromUtf8(settings::supportPhoneNumber)));
  // The comparison above relies on the normalizing function itself; this one checks the country
  // code independently of it.
  EXPECT_TRUE(encoded(launcher.launched[0]).startsWith(QStringLiteral("whatsapp://send?phone=964")));
}

TEST(PhoneContactSheet, OpensOnlyForANumber) {
  EXPECT_FALSE(PhoneContactSheetState::opensFor(QString()));
  EXPECT_FALSE(PhoneContactSheetState::opensFor(QStringLiteral(" \t\n")));
  // Blanks around a number do not count against it; only a text of nothing but blanks keeps the
  // sheet closed.
  EXPECT_TRUE(PhoneContactSheetState::opensFor(QStringLiteral(" 0770 ")));
}

TEST(PhoneContactSheet, TextsAndActions) {
  FakeUrlLauncher launcher;
  ContactCardState card(launcher);
  // Held by pointer so that the test can destroy the sheet in the middle of an action.
  auto sheet = std::make_unique<PhoneContactSheetState>(launcher, card.phoneNumber(), card.phoneSheetTitle());
  EXPECT_EQ(sheet->title(), QStringLiteral("تواصل"));
  EXPECT_EQ(sheet->number(), card.phoneNumber());
  EXPECT_EQ(sheet->callLabel(), QStringLiteral("اتصال"));
  EXPECT_EQ(sheet->openWhatsAppLabel(), QStringLiteral("فتح واتساب"));
  {
    Language kurdish(QStringLiteral("ku"));
    EXPECT_EQ(sheet->title(), AppTranslations::toKurdish(QStringLiteral("تواصل")));
    EXPECT_EQ(sheet->callLabel(), AppTranslations::toKurdish(QStringLiteral("اتصال")));
  }

  // The buttons close the sheet before their action runs: the action outlives it.
  QCoro::Task<LinkOutcome> call = sheet->call();
  // The sheet goes while its task is still held, so the action may not depend on the sheet's
  // members once it has been started.
  sheet.reset();
  // The task is moved in because it has a single owner and cannot be copied.
  EXPECT_EQ(testing::await(std::move(call)), LinkOutcome::opened);
  ASSERT_EQ(launcher.launched.size(), 1u);
  EXPECT_EQ(encoded(launcher.launched[0]),
            QStringLiteral("tel:") + QString::fromUtf8(settings::supportPhoneNumber));

  // The Arabic digits read 07701234567. For WhatsApp they become Western digits, the leading 0 is
  // dropped and 964 is put in front, which gives 9647701234567.
  PhoneContactSheetState again(launcher, QStringLiteral("٠٧٧٠١٢٣٤٥٦٧"), QStringLiteral("تواصل"));
  EXPECT_EQ(testing::await(again.openWhatsApp()), LinkOutcome::opened);
  EXPECT_EQ(encoded(launcher.launched.back()), QStringLiteral("whatsapp://send?phone=9647701234567"));

  // No phone handler on this desktop: the view is told, to say so.
  launcher.handledSchemes = {QStringLiteral("https"), QStringLiteral("whatsapp")};
  // The list above has no "tel", so the call is turned down although the number is the same one
  // that WhatsApp just took.
  EXPECT_EQ(testing::await(again.call()), LinkOutcome::notOpened);
}

}  // namespace
}  // namespace vantor
