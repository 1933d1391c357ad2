// The contact card that the welcome screen opens and the phone sheet: what each control does,
// through a fake URL launcher, and what the user is told when the desktop opens nothing.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "core/contact/contact_card_dialog_state.h"
#include "core/contact/phone_contact_sheet.h"
#include "core/welcome/welcome_screen_state.h"
#include "qstring_printer.h"
#include "test_cloud.h"
#include "ui/kit.h"
#include "ui/local_store.h"
#include "vantor/build_settings.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::FakeUrlLauncher;

// The support number comes from the build settings, so the expected links below are computed from
// it with the project's normalizers and hold for whichever number the build carries.
const QString kSupportPhone = QString::fromUtf8(settings::supportPhoneNumber);
const QString kCallNotOpened = QStringLiteral("تعذر فتح تطبيق الاتصال على هذا الجهاز.");
const QString kWhatsAppNotOpened = QStringLiteral("تعذر فتح واتساب على هذا الجهاز.");

// Percent-encoded text, so that a link is compared in the form with no raw spaces or Arabic
// letters in it.
QString encoded(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

// The contact card on a kit whose only plug-in is the URL launcher.
struct Card {
  // Runs services() while the kit is being built, which is valid only because launcher is
  // declared, and so constructed, before kit. The state is attached in the body, once both exist.
  Card() : kit(services()) { state.attach(kit); }
  Services services() {
    Services s;
    s.urlLauncher = &launcher;
    return s;
  }
  // Gives an empty string when no bar is showing, so an expected {} in the tables below means that
  // the user was told nothing.
  QString bar() { return kit.messageBars()->showing() ? kit.messageBars()->text() : QString(); }
  const Dialogs::Open* top() { return kit.dialogs()->top(); }

  // Keep this order of members: the kit holds a pointer to the launcher, and destruction in
  // reverse order takes the state first, then the kit, then the launcher.
  FakeUrlLauncher launcher;
  Kit kit;
  ContactCardDialogState state;
};

TEST(ContactCard, TheWelcomeScreenOpensIt) {
  QTemporaryDir folder;
  // The store writes into a temporary folder, so the test neither reads nor changes real settings.
  // The folder is declared first and therefore outlives the store.
  LocalStore store(folder.filePath(QStringLiteral("settings.json")));
  FakeUrlLauncher launcher;
  Services services;
  services.store = &store;
  services.urlLauncher = &launcher;
  Kit kit(services);
  WelcomeScreenState welcome;
  welcome.attach(kit);

  welcome.showContactCard();

  // An ASSERT, since the next check dereferences the pointer.
  ASSERT_TRUE(kit.dialogs()->top());
  EXPECT_EQ(kit.dialogs()->top()->component, ContactCardDialogState::dialog());
  EXPECT_EQ(ContactCardDialogState::dialog(),
            QUrl(QStringLiteral("qrc:/Vantor/Account/contact/ContactCard.qml")));
}

// Each row sets which link schemes the desktop takes. With "whatsapp" among them the app link is
// opened; with "https" alone the web chat is; with none the user gets the message. In the last row
// the schemes are taken but the launch itself fails, which must end in the same message.
TEST(ContactCard, WhatsAppWithTheAdministration) {
  struct Row {
    const char* name;
    QStringList schemes;
    bool failLaunch;
    QString opened;  // empty: nothing opened
    QString bar;
  };
  const QString number = normalizeIraqiPhoneForWhatsApp(kSupportPhone);
  const Row rows[] = {
      {"the app", {"https", "tel", "whatsapp"}, false, QStringLiteral("whatsapp://send?phone=") + number, {}},
      {"no app: the web chat", {"https"}, false, QStringLiteral("https://"), {}},
      {"nothing takes the link", {}, false, {}, kWhatsAppNotOpened},
      {"the opener cannot run", {"https", "whatsapp"}, true, {}, kWhatsAppNotOpened},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Card card;
    card.launcher.handledSchemes = row.schemes;
    card.launcher.failLaunch = row.failLaunch;

    card.state.openWhatsApp();
    // openWhatsApp() returns nothing to await here, so the event loop runs briefly to let the work
    // it began finish.
    testing::spinFor(20ms);

    if (row.opened.isEmpty()) {
      EXPECT_TRUE(card.launcher.launched.empty());
    } else {
      ASSERT_EQ(card.launcher.launched.size(), 1u);
      EXPECT_TRUE(encoded(card.launcher.launched[0]).startsWith(row.opened))
          << encoded(card.launcher.launched[0]).toStdString();
      EXPECT_TRUE(encoded(card.launcher.launched[0]).contains(number));
    }
    EXPECT_EQ(card.bar(), row.bar);
    // The card stays open: it is no dialog of the state's own.
    EXPECT_EQ(card.top(), nullptr);
  }
}

TEST(ContactCard, CopiesTheEmailAddressAndSaysSo) {
  Card card;
  // Text left by an earlier copy could otherwise satisfy the check.
  QGuiApplication::clipboard()->clear();
  card.state.copyEmail();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(settings::supportEmailAddress));
  EXPECT_EQ(card.bar(), QStringLiteral("تم نسخ البريد الإلكتروني"));
  EXPECT_EQ(card.kit.messageBars()->kind(), MessageBars::Kind::Plain);
  EXPECT_TRUE(card.launcher.launched.empty());
}

// Opens the sheet, answers it by its id as the user's tap would, and checks what follows. An
// invalid QVariant stands for closing it without a choice, which must open nothing and show no
// message.
TEST(PhoneSheet, TheChoiceIsCarriedOutOnceTheSheetHasClosed) {
  struct Row {
    const char* name;
    QVariant choice;
    QStringList schemes;
    QString opened;
    QString bar;
  };
  const Row rows[] = {
      {"a call",
       QStringLiteral("call"),
       {"https", "tel", "whatsapp"},
       QStringLiteral("tel:") + normalizePhoneDigits(kSupportPhone),
       {}},
      {"a call the desktop declines", QStringLiteral("call"), {"https", "whatsapp"}, {}, kCallNotOpened},
      {"a WhatsApp chat",
       QStringLiteral("whatsapp"),
       {"https", "tel", "whatsapp"},
       QStringLiteral("whatsapp://send?phone=") + normalizeIraqiPhoneForWhatsApp(kSupportPhone),
       {}},
      {"closed without a choice", QVariant(), {"https", "tel", "whatsapp"}, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Card card;
    card.launcher.handledSchemes = row.schemes;

    card.state.openPhoneSheet();

    const Dialogs::Open* sheet = card.top();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->component, phoneContactSheetDialog());
    // The sheet's object reaches the QML under the key "sheet" and is read by property name. A
    // renamed property would read as an empty string and fail the two checks below.
    auto* shown = sheet->properties.value(QStringLiteral("sheet")).value<QObject*>();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->property("title").toString(), QStringLiteral("تواصل"));
    EXPECT_EQ(shown->property("number").toString(), kSupportPhone);
    // Nothing happens while the sheet is open.
    testing::spinFor(20ms);
    EXPECT_TRUE(card.launcher.launched.empty());

    // The sheet pointer is not used after this call, which takes the sheet off the top; top() is
    // asked afresh instead.
    card.kit.dialogs()->answer(sheet->id, row.choice);
    testing::spinFor(20ms);

    EXPECT_EQ(card.top(), nullptr);
    if (row.opened.isEmpty()) {
      EXPECT_TRUE(card.launcher.launched.empty());
    } else {
      ASSERT_EQ(card.launcher.launched.size(), 1u);
      EXPECT_EQ(encoded(card.launcher.launched[0]), row.opened);
    }
    EXPECT_EQ(card.bar(), row.bar);
  }
}

// A phone of spaces counts as none. The event loop is not run before the checks, so the call must
// finish at once rather than wait for an answer.
TEST(PhoneSheet, OpensOnlyForANumber) {
  for (const QString& phone : {QString(), QStringLiteral("   ")}) {
    Card card;
    bool done = false;
    [](Card& card, QString phone, bool& done) -> QCoro::Task<> {
      co_await showPhoneContactSheet(card.kit, &card.state, phone, QStringLiteral("تواصل"));
      done = true;
    }(card, phone, done);
    EXPECT_TRUE(done);
    EXPECT_EQ(card.top(), nullptr);
  }
}

TEST(PhoneSheet, ClosesWithTheScreenThatOpenedItAndDoesNothing) {
  Card card;
  // Held by pointer so that it can be destroyed while the kit and the open sheet live on.
  auto owner = std::make_unique<QObject>();
  bool done = false;
  // The lambda captures nothing and takes what it needs as parameters: the closure is a temporary
  // that is gone after this statement, while the coroutine is still suspended on the sheet and
  // uses them later.
  [](Card& card, QObject* owner, bool& done) -> QCoro::Task<> {
    co_await showPhoneContactSheet(card.kit, owner, QStringLiteral("07701234567"), QStringLiteral("تواصل"));
    done = true;
  }(card, owner.get(), done);
  ASSERT_TRUE(card.top());
  owner.reset();
  // The awaiting coroutine must resume and end when its owner goes, not stay suspended for good.
  ASSERT_TRUE(testing::spinUntil([&] { return done; }));
  EXPECT_EQ(card.top(), nullptr);
  EXPECT_TRUE(card.launcher.launched.empty());
  EXPECT_EQ(card.bar(), QString());
}

}  // namespace
}  // namespace vantor
