// Phone numbers for calls and WhatsApp, and the links the program hands to the URL launcher.
#include <gtest/gtest.h>

#include <QPromise>
#include <QUrl>
#include <functional>
#include <map>
#include <optional>

#include "core/app_translations.h"
#include "core/notify/contact_links.h"
#include "core/vantor_app.h"
#include "test_cloud.h"
#include "url_rules.h"

namespace vantor {
namespace {

using testing::FakeUrlLauncher;
using url_launcher::UrlLauncherError;

// Full encoding keeps the percent escapes, so expectations compare the exact text of a link; the
// default form of toString would show Arabic letters decoded.
QString encoded(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

// Keeps the order of the links, so one comparison checks their number, order and text together.
std::vector<QString> encoded(const std::vector<QUrl>& urls) {
  std::vector<QString> texts;
  for (const QUrl& url : urls) texts.push_back(encoded(url));
  return texts;
}

// A QCoro task cannot be copied, so it is taken by value and moved on. An exception from the task
// comes out of this call, which the EXPECT_THROW checks rely on.
template <typename T>
T await(QCoro::Task<T> task) {
  return testing::await(std::move(task));
}

// Both forms turn Arabic and Persian digits into ASCII and drop spaces and hyphens. The call form
// keeps a leading + or 00 as dialled. The WhatsApp form wants the bare country code: 07701234567
// loses its 0 and gains 964, while 00964... only loses the 00. A lone 0 stays as it is, and a lone
// + survives for calls but becomes empty for WhatsApp.
TEST(PhoneNumbers, NormaliseForCallsAndForWhatsApp) {
  struct Case {
    QString phone;
    QString forCall;      // normalizePhoneDigits
    QString forWhatsApp;  // normalizeIraqiPhoneForWhatsApp
  } cases[] = {
      // A local number: 0 and ten digits, in each digit set.
      {QStringLiteral("07701234567"), QStringLiteral("07701234567"), QStringLiteral("9647701234567")},
      {QStringLiteral("٠٧٧٠١٢٣٤٥٦٧"), QStringLiteral("07701234567"), QStringLiteral("9647701234567")},
      {QStringLiteral("۰۷۷۰۱۲۳۴۵۶۷"), QStringLiteral("07701234567"), QStringLiteral("9647701234567")},
      {QStringLiteral("٠7٧۰ 123-45 67"), QStringLiteral("07701234567"), QStringLiteral("9647701234567")},
      // International forms.
      {QStringLiteral("+964 770 123 4567"), QStringLiteral("+9647701234567"),
       QStringLiteral("9647701234567")},
      {QStringLiteral("9647701234567"), QStringLiteral("9647701234567"), QStringLiteral("9647701234567")},
      {QStringLiteral("00964 770 123 4567"), QStringLiteral("009647701234567"),
       QStringLiteral("9647701234567")},
      {QStringLiteral("٠٠٩٦٤٧٧٠١٢٣٤٥٦٧"), QStringLiteral("009647701234567"), QStringLiteral("9647701234567")},
      // Short and empty ones.
      {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")},
      {QStringLiteral("هاتف"), QString(), QString()},
      {QStringLiteral("+"), QStringLiteral("+"), QString()},
      {QString(), QString(), QString()},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same two expectations.
    SCOPED_TRACE(c.phone.toStdString());
    EXPECT_EQ(normalizePhoneDigits(c.phone), c.forCall);
    EXPECT_EQ(normalizeIraqiPhoneForWhatsApp(c.phone), c.forWhatsApp);
  }
  // With the flag set the plus goes too, so +964 ٧٧٠ gives 964770.
  EXPECT_EQ(normalizePhoneDigits(QStringLiteral("+964 ٧٧٠"), /*forWhatsApp=*/true), QStringLiteral("964770"));
}

// Arabic digits with spaces, so the link tests also show that the number is normalised before it
// goes into a link.
const QString kPhone = QStringLiteral("٠٧٧٠ ١٢٣ ٤٥٦٧");
// The characters &, = and + have a meaning of their own in a query: a bare & would end the text
// parameter early, and a bare + would be read as a space.
const QString kMessage = QStringLiteral("مرحبا a&b=c+d");
// The space is written as +, so the real plus has to be %2B. Each Arabic letter becomes its two
// UTF-8 bytes, the first one %D9%85.
const QString kEncodedMessage = QStringLiteral("%D9%85%D8%B1%D8%AD%D8%A8%D8%A7+a%26b%3Dc%2Bd");
// Has to stay below kEncodedMessage: these globals are initialised from top to bottom, and this
// one reads the other.
const QString kAppMessageLink = QStringLiteral("whatsapp://send?phone=9647701234567&text=") + kEncodedMessage;
const QString kWebMessageLink = QStringLiteral("https://wa.me/9647701234567?text=") + kEncodedMessage;
// Without a message the text parameter is absent altogether, not present and empty.
const QString kAppNumberLink = QStringLiteral("whatsapp://send?phone=9647701234567");
const QString kWebNumberLink = QStringLiteral("https://wa.me/9647701234567");

// The rows vary which schemes can be opened and whether there is a message. A missing app still
// counts as opened when the web chat takes over; notOpened is left for the case where neither link
// has a handler.
TEST(WhatsAppLinks, TheAppWhenItIsThereElseTheWebChat) {
  struct Case {
    const char* name;
    QStringList handledSchemes;
    bool withMessage;
    LinkOutcome outcome;
    std::vector<QString> launched;
  } cases[] = {
      {"installed, with a message", {"https", "whatsapp"}, true, LinkOutcome::opened, {kAppMessageLink}},
      {"installed, the number alone", {"https", "whatsapp"}, false, LinkOutcome::opened, {kAppNumberLink}},
      {"not installed, with a message", {"https"}, true, LinkOutcome::opened, {kWebMessageLink}},
      {"not installed, the number alone", {"https"}, false, LinkOutcome::opened, {kWebNumberLink}},
      {"no handler at all", {}, true, LinkOutcome::notOpened, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUrlLauncher launcher;
    launcher.handledSchemes = c.handledSchemes;
    const LinkOutcome outcome = c.withMessage ? await(openWhatsAppMessage(launcher, kPhone, kMessage))
                                              : await(openWhatsAppNumber(launcher, kPhone));
    EXPECT_EQ(outcome, c.outcome);
    // The question is about the app's link in every row, even where the web chat is what opens:
    // the web link is launched without being asked about first.
    EXPECT_EQ(encoded(launcher.asked),
              std::vector<QString>{c.withMessage ? kAppMessageLink : kAppNumberLink});
    EXPECT_EQ(encoded(launcher.launched), c.launched);
  }
}

// With only https handled, each call asks about the app's link and then launches the web one, so
// two calls give all four kinds of link to check against the launcher's own rule.
TEST(WhatsAppLinks, TheLinksAreOnesTheDesktopLauncherAccepts) {
  FakeUrlLauncher launcher;
  launcher.handledSchemes = {QStringLiteral("https")};
  await(openWhatsAppMessage(launcher, kPhone, kMessage));
  await(openWhatsAppNumber(launcher, kPhone));
  // These stop the test on a wrong count, because the loop below indexes both lists.
  ASSERT_EQ(launcher.asked.size(), 2u);
  ASSERT_EQ(launcher.launched.size(), 2u);
  for (const QUrl& url : {launcher.asked[0], launcher.asked[1], launcher.launched[0], launcher.launched[1]}) {
    EXPECT_EQ(url_launcher::checkUrl(url), url_launcher::UrlVerdict::Allowed) << encoded(url).toStdString();
  }
}

// The check comes before any use of the launcher: it is neither asked nor told to launch. The +
// row matters because it is not an empty string, yet has no digits to send to.
TEST(WhatsAppLinks, ANumberWithoutDigitsOpensNothing) {
  for (const QString& phone :
       {QString(), QStringLiteral("  "), QStringLiteral("+"), QStringLiteral("لا يوجد")}) {
    FakeUrlLauncher launcher;
    EXPECT_EQ(await(openWhatsAppMessage(launcher, phone, kMessage)), LinkOutcome::nothingToOpen);
    EXPECT_EQ(await(openWhatsAppNumber(launcher, phone)), LinkOutcome::nothingToOpen);
    EXPECT_TRUE(launcher.asked.empty());
    EXPECT_TRUE(launcher.launched.empty());
  }
}

// A launcher that answers each call from a script, and keeps every link it was handed.
class ScriptedLauncher final : public url_launcher::UrlLauncher {
 public:
  // The first two finish the future with true or false; fail finishes it with a UrlLauncherError,
  // as an opener that could not be run.
  enum class Answer { yes, no, fail };
  QFuture<bool> canLaunch(const QUrl& url) override { return answer(url, canLaunchAnswers); }
  QFuture<bool> launch(const QUrl& url) override {
    // Noted before the answer is known, so declined and failed tries are listed as well. Questions
    // through canLaunch are not.
    attempted.push_back(encoded(url));
    return answer(url, launchAnswers);
  }
  // Answers by scheme, taken in turn; the last one repeats.
  std::map<QString, std::vector<Answer>> canLaunchAnswers;
  std::map<QString, std::vector<Answer>> launchAnswers;
  std::vector<QString> attempted;

 private:
  // Takes the script by reference because it uses the answers up. With {fail, yes} the first call
  // fails and removes that entry, the second gets yes, and so does every later one.
  QFuture<bool> answer(const QUrl& url, std::map<QString, std::vector<Answer>>& script) {
    std::vector<Answer>& answers = script[url.scheme()];
    // A scheme with no script gets an empty list from the lookup and is declined. The answer is
    // copied out before the erase below removes it.
    const Answer next = answers.empty() ? Answer::no : answers.front();
    if (answers.size() > 1) answers.erase(answers.begin());
    QPromise<bool> promise;
    promise.start();
    if (next == Answer::fail) {
      // The exception is stored in the future and thrown again where the result is awaited, not
      // here.
      promise.setException(std::make_exception_ptr(UrlLauncherError("the opener could not be run")));
    } else {
      promise.addResult(next == Answer::yes);
    }
    // Finished before it is returned, so the caller never waits; a promise destroyed unfinished
    // would cancel its future instead.
    promise.finish();
    return promise.future();
  }
};

// A refusal or an error on the app's side leads to the web chat. An error from the web chat, when
// it was the first link launched, earns it one more try; a plain refusal does not, and ends as
// notOpened.
TEST(WhatsAppLinks, WhenTheAppCannotBeReachedTheWebChatOpensInstead) {
  using Answer = ScriptedLauncher::Answer;
  struct Case {
    const char* name;
    Answer canLaunchApp;
    Answer launchApp;
    // A list, so that a repeated launch of the web link can get a different answer.
    std::vector<Answer> launchWeb;
    LinkOutcome outcome;
    std::vector<QString> attempted;
  } cases[] = {
      {"the app declines its link",
       Answer::yes,
       Answer::no,
       {Answer::yes},
       LinkOutcome::opened,
       {kAppNumberLink, kWebNumberLink}},
      {"asking for the app fails",
       Answer::fail,
       Answer::yes,
       {Answer::yes},
       LinkOutcome::opened,
       {kWebNumberLink}},
      {"opening the app fails",
       Answer::yes,
       Answer::fail,
       {Answer::yes},
       LinkOutcome::opened,
       {kAppNumberLink, kWebNumberLink}},
      {"the web chat fails once",
       Answer::no,
       Answer::no,
       {Answer::fail, Answer::yes},
       LinkOutcome::opened,
       {kWebNumberLink, kWebNumberLink}},
      {"the web chat declines",
       Answer::yes,
       Answer::no,
       {Answer::no},
       LinkOutcome::notOpened,
       {kAppNumberLink, kWebNumberLink}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLauncher launcher;
    // Nothing is scripted for canLaunch on https, so that question would get a no; the web link is
    // expected to be launched regardless.
    launcher.canLaunchAnswers[QStringLiteral("whatsapp")] = {c.canLaunchApp};
    launcher.launchAnswers[QStringLiteral("whatsapp")] = {c.launchApp};
    launcher.launchAnswers[QStringLiteral("https")] = c.launchWeb;
    EXPECT_EQ(await(openWhatsAppNumber(launcher, kPhone)), c.outcome);
    EXPECT_EQ(launcher.attempted, c.attempted);
  }
}

// One error is absorbed by turning to the web chat. Here the app's launch has used that up, so the
// web chat's own error is thrown to the caller instead of becoming notOpened.
TEST(WhatsAppLinks, AFailureOfTheLastTryReachesTheCaller) {
  FakeUrlLauncher launcher;
  launcher.failLaunch = true;
  EXPECT_THROW(await(openWhatsAppMessage(launcher, kPhone, kMessage)), UrlLauncherError);

  using Answer = ScriptedLauncher::Answer;
  ScriptedLauncher scripted;
  scripted.canLaunchAnswers[QStringLiteral("whatsapp")] = {Answer::yes};
  scripted.launchAnswers[QStringLiteral("whatsapp")] = {Answer::fail};
  scripted.launchAnswers[QStringLiteral("https")] = {Answer::fail};
  EXPECT_THROW(await(openWhatsAppNumber(scripted, kPhone)), UrlLauncherError);
  // The app, then the web chat once: no more.
  EXPECT_EQ(scripted.attempted, (std::vector<QString>{kAppNumberLink, kWebNumberLink}));
}

// The link keeps the plus of an international number. A lone + normalises to a text that is not
// empty, yet must count as nothingToOpen, so testing for emptiness alone would not do.
TEST(PhoneCalls, CallTheDigitsAndSayWhenNoCallCouldBePlaced) {
  struct Case {
    QString phone;
    QStringList handledSchemes;
    LinkOutcome outcome;
    std::vector<QString> launched;
  } cases[] = {
      {QStringLiteral("+964 770 123 4567"),
       {"tel"},
       LinkOutcome::opened,
       {QStringLiteral("tel:+9647701234567")}},
      {QStringLiteral("٠٧٧٠١٢٣٤٥٦٧"), {"tel"}, LinkOutcome::opened, {QStringLiteral("tel:07701234567")}},
      {QStringLiteral("07701234567"), {"https"}, LinkOutcome::notOpened, {}},
      {QStringLiteral("+"), {"tel"}, LinkOutcome::nothingToOpen, {}},
      {QStringLiteral(" هاتف "), {"tel"}, LinkOutcome::nothingToOpen, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phone.toStdString());
    FakeUrlLauncher launcher;
    launcher.handledSchemes = c.handledSchemes;
    EXPECT_EQ(await(callPhoneNumber(launcher, c.phone)), c.outcome);
    EXPECT_EQ(encoded(launcher.launched), c.launched);
    for (const QUrl& url : launcher.launched)
      EXPECT_EQ(url_launcher::checkUrl(url), url_launcher::UrlVerdict::Allowed);
  }
  FakeUrlLauncher failing;
  failing.failLaunch = true;
  EXPECT_THROW(await(callPhoneNumber(failing, QStringLiteral("07701234567"))), UrlLauncherError);
}

// The address is trimmed first, and a blank one is notAdded. One without a scheme, with a space in
// its host, or without a handler is cannotOpen, and nothing is launched.
TEST(PrivacyPolicyLink, OpensTheConfiguredPageOrSaysWhyNot) {
  // These are the Arabic texts, so the program's language must be Arabic while this test runs.
  const QString notAdded = QStringLiteral("رابط سياسة الخصوصية غير مضاف بعد.");
  const QString cannotOpen = QStringLiteral("تعذر فتح رابط سياسة الخصوصية حالياً.");
  struct Case {
    QString address;
    QStringList handledSchemes;
    PrivacyPolicyLinkOutcome outcome;
    QString message;
    std::vector<QString> launched;
  } cases[] = {
      {QStringLiteral("https://vantor.example/privacy"),
       {"https"},
       PrivacyPolicyLinkOutcome::opened,
       QString(),
       {QStringLiteral("https://vantor.example/privacy")}},
      {QStringLiteral("  https://vantor.example/privacy\n"),
       {"https"},
       PrivacyPolicyLinkOutcome::opened,
       QString(),
       {QStringLiteral("https://vantor.example/privacy")}},
      {QString(), {"https"}, PrivacyPolicyLinkOutcome::notAdded, notAdded, {}},
      {QStringLiteral(" \t "), {"https"}, PrivacyPolicyLinkOutcome::notAdded, notAdded, {}},
      {QStringLiteral("vantor.example/privacy"),
       {"https"},
       PrivacyPolicyLinkOutcome::cannotOpen,
       cannotOpen,
       {}},
      {QStringLiteral("https://vantor example/privacy"),
       {"https"},
       PrivacyPolicyLinkOutcome::cannotOpen,
       cannotOpen,
       {}},
      {QStringLiteral("https://vantor.example/privacy"),
       {},
       PrivacyPolicyLinkOutcome::cannotOpen,
       cannotOpen,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.toStdString());
    FakeUrlLauncher launcher;
    launcher.handledSchemes = c.handledSchemes;
    const PrivacyPolicyLinkOutcome outcome = await(openPrivacyPolicyLink(launcher, c.address));
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(privacyPolicyLinkMessage(outcome), c.message);
    EXPECT_EQ(encoded(launcher.launched), c.launched);
  }

  // An error from the launcher is thrown on, not turned into cannotOpen.
  FakeUrlLauncher failing;
  failing.failLaunch = true;
  EXPECT_THROW(await(openPrivacyPolicyLink(failing, QStringLiteral("https://vantor.example/privacy"))),
               UrlLauncherError);

  // The build's own page, by default.
  FakeUrlLauncher launcher;
  EXPECT_EQ(await(openPrivacyPolicyLink(launcher)), PrivacyPolicyLinkOutcome::opened);
  // Compares the encoded link with the raw setting, so the setting has to be written in encoded
  // form already.
  EXPECT_EQ(encoded(launcher.launched), std::vector<QString>{QString::fromUtf8(settings::privacyPolicyUrl)});
}

TEST(PrivacyPolicyLink, TheMessagesFollowTheLanguage) {
  // The language belongs to the one program instance that all tests here share. Both messages are
  // fetched while it is Kurdish, and Arabic is put back before anything is checked.
  VantorApp::instance().assignLanguageCode(QStringLiteral("ku"));
  const QString notAdded = privacyPolicyLinkMessage(PrivacyPolicyLinkOutcome::notAdded);
  const QString cannotOpen = privacyPolicyLinkMessage(PrivacyPolicyLinkOutcome::cannotOpen);
  VantorApp::instance().assignLanguageCode(QStringLiteral("ar"));
  EXPECT_EQ(notAdded, AppTranslations::toKurdish(QStringLiteral("رابط سياسة الخصوصية غير مضاف بعد.")));
  EXPECT_EQ(cannotOpen, AppTranslations::toKurdish(QStringLiteral("تعذر فتح رابط سياسة الخصوصية حالياً.")));
  // Without this, a translation that handed back its Arabic input would satisfy the checks above.
  EXPECT_NE(notAdded, QStringLiteral("رابط سياسة الخصوصية غير مضاف بعد."));
}

}  // namespace
}  // namespace vantor
