// The request feed against the local cloud: a pharmacy in Baghdad on duty, signed in on its
// device, with the patients and the backend writing requests as they do.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/data/action_outcomes.h"
#include "core/notify/analytics.h"
#include "core/session/store_keys.h"
#include "desk/feed/reply_form.h"
#include "desk/feed/request_card.h"
#include "desk/feed/request_feed_state.h"
#include "functions_relay.h"
#include "outcome_settings.h"
#include "test_cloud.h"
#include "ui/kit.h"
#include "ui/local_store.h"
#include "vantor/backend/auth.h"
#include "vantor/cloud/tool.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::spinFor;
using testing::spinUntil;
using testing::TestCloud;
using testing::TestDevice;

const QString kBaghdad = QStringLiteral("بغداد");

// An analytics sink that keeps what it was told.
class RecordingAnalytics final : public AnalyticsSink {
 public:
  QCoro::Task<> logEvent(QString name, AnalyticsParameters parameters) override {
    events.push_back({std::move(name), std::move(parameters)});
    co_return;
  }
  QCoro::Task<> logScreenView(QString) override { co_return; }
  std::vector<std::pair<QString, AnalyticsParameters>> events;
};

class RequestFeed : public ::testing::Test {
 protected:
  void SetUp() override { start(false); }

  void start(bool hasDelivery) {
    TestCloud::PharmacySeed seed{QStringLiteral("صيدلية النور"), QStringLiteral("07701234567")};
    seed.hasDelivery = hasDelivery;
    pharmacy = cloud.registerPharmacy(device, seed);
    device.signIn(pharmacy.customToken);
    patient = cloud.tool().CreatePatient(
        {"علي حسن", "07711112222", "بغداد", "الكرادة، شارع 62", "الكرادة", 34, "ذكر"});
  }

  // The feed of this pharmacy, on duty.
  std::unique_ptr<RequestFeedState> makeFeed(bool hasDelivery = false) {
    auto feed = std::make_unique<RequestFeedState>();
    feed->setRetry({50ms, 200ms});
    feed->setPharmacistId(pharmacy.pharmacistId);
    feed->setProfile({{"pharmacy_governorate", kBaghdad}, {"has_delivery", hasDelivery}});
    feed->setOnDuty(true);
    feed->attach(kit);
    return feed;
  }

  QString postRequest(const std::string& governorate = "بغداد") {
    cloud::tool::NewRequest request;
    request.patient_id = patient;
    request.governorate = governorate;
    return QString::fromStdString(cloud.tool().PostRequest(request));
  }

  // A pending request as the backend stores it, with `extra` fields.
  static std::pair<std::string, json> request(const std::string& id, const std::string& governorate,
                                              json extra = json::object()) {
    json fields = {{"order_id", id},
                   {"status", "pending"},
                   {"opaque_order_id", true},
                   {"order_governorate", governorate},
                   {"patient_display_name", "سارة"},
                   {"patient_area_address", "المنصور"},
                   {"created_at", {{"$time", QDateTime::currentSecsSinceEpoch()}}}};
    fields.update(extra);
    return {"orders/" + id, fields};
  }

  void setStatus(const QString& id, const std::string& status) {
    cloud.putDocuments({{"orders/" + id.toStdString(), {{"status", status}}}}, true);
  }

  static bool lastSnapshotHolds(const RequestFeedState& feed, const QString& id) {
    if (!feed.feed().last()) return false;
    for (const auto& document : feed.feed().last()->documents)
      if (document.id() == id) return true;
    return false;
  }

  // The one reply dialog on show, answered with the form.
  void answerReplyDialog(const QString& note, const QString& fee) {
    ASSERT_TRUE(spinUntil([&] { return kit.dialogs()->top() != nullptr; }));
    const Dialogs::Open* open = kit.dialogs()->top();
    ASSERT_EQ(open->component, QUrl(QStringLiteral("qrc:/Vantor/Desk/feed/ReplyDialog.qml")));
    kit.dialogs()->answer(open->id, QVariantMap{{"note", note}, {"fee", fee}});
  }

  std::optional<json> response(const QString& orderId) {
    return cloud.document("orders/" + orderId.toStdString() + "/responses/" +
                          pharmacy.pharmacistId.toStdString());
  }

  TestCloud cloud;
  TestDevice device{cloud};
  Kit kit{device.services()};
  TestCloud::Pharmacy pharmacy;
  std::string patient;
};

TEST_F(RequestFeed, AnnouncesOnlyRequestsThatArriveForThePharmacy) {
  for (int i = 0; i < 3; ++i) postRequest();
  auto feed = makeFeed();
  auto& alerts = device.alerts();

  // What was waiting at the start is listed, not announced.
  ASSERT_TRUE(spinUntil([&] { return feed->count() == 3; }));
  spinFor(200ms);
  EXPECT_EQ(alerts.sounds, 0);
  EXPECT_TRUE(alerts.notifications.empty());

  // Two requests in one commit: one sound and one notification, in Arabic.
  cloud.putDocuments({request("two-a", "بغداد"), request("two-b", "الكل")});
  ASSERT_TRUE(spinUntil([&] { return feed->count() == 5; }));
  EXPECT_EQ(alerts.sounds, 1);
  ASSERT_EQ(alerts.notifications.size(), 1u);
  EXPECT_EQ(alerts.notifications[0].title, QStringLiteral("طلب علاج جديد"));
  EXPECT_EQ(alerts.notifications[0].body, QStringLiteral("وصل طلب علاج جديد ضمن نطاق محافظتك."));

  // A request this pharmacy hid, and one of another governorate: neither listed nor announced.
  cloud.putDocuments(
      {request("hidden", "بغداد", {{"ignored_by", json::array({pharmacy.pharmacistId.toStdString()})}}),
       request("basra", "البصرة")});
  ASSERT_TRUE(spinUntil([&] { return lastSnapshotHolds(*feed, "hidden"); }));
  spinFor(100ms);
  EXPECT_EQ(feed->count(), 5);
  EXPECT_EQ(alerts.sounds, 1);

  // A request that leaves the feed is not announced; when it returns to "pending" it is, again.
  setStatus("two-a", "selected_by_patient");
  ASSERT_TRUE(spinUntil([&] { return feed->count() == 4; }));
  EXPECT_EQ(alerts.sounds, 1);
  setStatus("two-a", "pending");
  ASSERT_TRUE(spinUntil([&] { return feed->count() == 5; }));
  EXPECT_EQ(alerts.sounds, 2);
  EXPECT_EQ(alerts.notifications.size(), 2u);

  // While a logout is under way nothing is announced.
  feed->setAlertsPaused(true);
  cloud.putDocuments({request("during-logout", "بغداد")});
  ASSERT_TRUE(spinUntil([&] { return feed->count() == 6; }));
  EXPECT_EQ(alerts.sounds, 2);
}

TEST_F(RequestFeed, EachConfigurationStartsSilentAndOffDutyThereIsNoFeed) {
  postRequest();
  auto feed = makeFeed();
  ASSERT_TRUE(spinUntil([&] { return feed->count() == 1; }));

  // Off duty: no stream, no card.
  feed->setOnDuty(false);
  EXPECT_FALSE(feed->live());
  EXPECT_EQ(feed->count(), 0);
  postRequest();
  spinFor(200ms);
  EXPECT_EQ(device.alerts().sounds, 0);

  // Back on duty: both requests, and the first snapshot tells nothing.
  feed->setOnDuty(true);
  ASSERT_TRUE(spinUntil([&] { return feed->count() == 2; }));
  spinFor(100ms);
  EXPECT_EQ(device.alerts().sounds, 0);

  // The pharmacy moved to another governorate: its requests, again without a sound for what was
  // there.
  const QString basra = postRequest("البصرة");
  cloud.putDocuments(
      {{"pharmacists/" + pharmacy.pharmacistId.toStdString(), {{"pharmacy_governorate", "البصرة"}}}}, true);
  feed->setProfile({{"pharmacy_governorate", QStringLiteral("البصرة")}});
  ASSERT_TRUE(spinUntil([&] { return feed->count() == 1 && feed->card(basra); }));
  spinFor(100ms);
  EXPECT_EQ(device.alerts().sounds, 0);
}

TEST_F(RequestFeed, AFailedStreamIsOpenedAgainAndSaysSoMeanwhile) {
  // Signed out, the database refuses the feed: it is down and says so, and keeps trying.
  testing::await(device.auth().signOut());
  auto feed = makeFeed();
  QSignalSpy failures(&feed->feed(), &LiveQuery::failed);
  ASSERT_TRUE(spinUntil([&] { return failures.count() >= 2; }));
  EXPECT_TRUE(feed->down());
  EXPECT_TRUE(feed->errorText().startsWith(QStringLiteral("خطأ في جلب الطلبات: ")))
      << feed->errorText().toStdString();

  // Once it can, it comes back by itself, and new requests are announced again.
  postRequest();
  device.signIn(
      cloud.mintCustomToken(pharmacy.pharmacistId, {{"role", "pharmacist"},
                                                    {"profile_id", pharmacy.pharmacistId.toStdString()},
                                                    {"device_id", pharmacy.deviceId.toStdString()}}));
  ASSERT_TRUE(spinUntil([&] { return feed->count() == 1; }));
  EXPECT_FALSE(feed->down());
  EXPECT_TRUE(feed->errorText().isEmpty());
  postRequest();
  ASSERT_TRUE(spinUntil([&] { return feed->count() == 2; }));
  EXPECT_EQ(device.alerts().sounds, 1);
}

// While the cloud is away the feed says so, with the banner's text, and keeps its cards; when
// it is back nothing is announced again and new requests are.
TEST_F(RequestFeed, WhileTheCloudIsAwayTheFeedSaysSoAndKeepsItsCards) {
  auto feed = makeFeed();
  const QString first = postRequest();
  const QString second = postRequest();
  ASSERT_TRUE(spinUntil([&] { return feed->count() == 2; }));
  RequestCard* card = feed->card(first);
  const int sounds = device.alerts().sounds;

  cloud.stop();
  ASSERT_TRUE(spinUntil([&] { return feed->down(); }));
  EXPECT_EQ(feed->errorText(),
            QStringLiteral("خطأ في جلب الطلبات: ") +
                QStringLiteral("تعذر الاتصال بالخادم حالياً. تحقق من الإنترنت ثم أعد المحاولة."));
  EXPECT_EQ(feed->count(), 2);

  cloud.restart();
  ASSERT_TRUE(spinUntil([&] { return !feed->down(); }));
  EXPECT_TRUE(feed->errorText().isEmpty());
  EXPECT_EQ(feed->card(first), card);
  EXPECT_NE(feed->card(second), nullptr);
  postRequest();
  ASSERT_TRUE(spinUntil([&] { return feed->count() == 3; }));
  EXPECT_EQ(device.alerts().sounds, sounds + 1);
}

TEST_F(RequestFeed, OpeningACardMarksItViewedForGoodWithinABound) {
  const QString id = postRequest();
  const QString key = keys::viewedBroadcastOrders(pharmacy.pharmacistId);
  // A long list left by an earlier version of the program: most of it names nothing any more.
  QStringList stale;
  for (int i = 0; i < 3000; ++i) stale << QStringLiteral("gone-%1").arg(i);
  device.store().setStringList(key, stale);

  auto feed = makeFeed();
  ASSERT_TRUE(spinUntil([&] { return feed->card(id) != nullptr; }));
  RequestCard* card = feed->card(id);
  EXPECT_TRUE(card->isNew());
  QSignalSpy expansions(card, &RequestCard::expandedChanged);

  feed->toggle(id);
  EXPECT_TRUE(card->expanded());
  EXPECT_FALSE(card->isNew());
  feed->flushViewed();
  const QStringList stored = device.store().getStringList(key).value_or(QStringList());
  EXPECT_TRUE(stored.contains(id));
  EXPECT_LE(stored.size(), RequestFeedState::kViewedOutsideFeedLimit + 1);
  EXPECT_EQ(stored.last(), id);

  // Collapsing changes nothing more; a new feed finds the request viewed.
  feed->toggle(id);
  EXPECT_FALSE(card->expanded());
  EXPECT_EQ(expansions.count(), 2);
  feed.reset();
  auto again = makeFeed();
  ASSERT_TRUE(spinUntil([&] { return again->card(id) != nullptr; }));
  EXPECT_FALSE(again->card(id)->isNew());
}

TEST_F(RequestFeed, ARequestWithoutDeliverySendsNoFeeAndAnswersOnce) {
  RecordingAnalytics analytics;
  replaceAppAnalytics(&analytics);
  const QString id = postRequest();
  auto feed = makeFeed(false);
  ASSERT_TRUE(spinUntil([&] { return feed->card(id) != nullptr; }));
  feed->toggle(id);

  // Two presses: two dialogs; the second answer comes while the first reply is on its way.
  feed->reply(id, static_cast<int>(ReplyKind::PartOfTreatment));
  feed->reply(id, static_cast<int>(ReplyKind::PartOfTreatment));
  EXPECT_EQ(kit.dialogs()->openDialogs().size(), 2u);
  EXPECT_EQ(kit.dialogs()->top()->properties.value("pharmacyDelivers"), false);
  answerReplyDialog(QStringLiteral("  السعر 5000 دينار  "), QStringLiteral("7000"));
  ASSERT_TRUE(spinUntil([&] { return feed->card(id)->sending(); }));
  EXPECT_FALSE(feed->card(id)->canReply());
  answerReplyDialog(QStringLiteral("مرة ثانية"), QString());

  ASSERT_TRUE(spinUntil([&] { return kit.messageBars()->showing(); }));
  EXPECT_EQ(kit.messageBars()->kind(), MessageBars::Kind::Success);
  EXPECT_EQ(kit.messageBars()->text(), QStringLiteral("تم بث ردك بنجاح للمريض ✅"));
  EXPECT_EQ(kit.messageBars()->queued(), 0);
  RequestCard* card = feed->card(id);
  EXPECT_TRUE(card->answered());
  EXPECT_FALSE(card->sending());
  EXPECT_FALSE(card->expanded());

  const auto stored = response(id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ((*stored)["note"], "السعر 5000 دينار");
  EXPECT_EQ((*stored)["reply_type"], "يتوفر قسم من العلاج");
  EXPECT_EQ((*stored)["priority"], 2);
  EXPECT_TRUE((*stored)["delivery_fee"].is_null());

  ASSERT_TRUE(spinUntil([&] { return !analytics.events.empty(); }));
  replaceAppAnalytics(nullptr);
  EXPECT_EQ(analytics.events[0].first, QStringLiteral("pharmacy_response_sent"));
  const AnalyticsParameters expected{{QStringLiteral("response_priority"), qint64(2)},
                                     {QStringLiteral("delivery_available"), qint64(0)}};
  EXPECT_EQ(analytics.events[0].second, expected);
}

TEST_F(RequestFeed, ADeliveringPharmacySendsItsFeeAndAFailedReplyLeavesTheRequestOpen) {
  // The fee as pharmacists type it: ASCII, Arabic-Indic, extended Arabic-Indic or mixed digits.
  const char* const fees[] = {" 2500 ", "٢٥٠٠", "۲۵۰۰", "2٥0۰"};
  QStringList ids;
  for (size_t i = 0; i < std::size(fees); ++i) ids << postRequest();
  const QString cancelled = postRequest();
  auto feed = makeFeed(true);
  ASSERT_TRUE(spinUntil([&] { return feed->count() == ids.size() + 1; }));

  for (qsizetype i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(fees[i]);
    const QString& id = ids[i];
    feed->reply(id, static_cast<int>(ReplyKind::FullTreatment));
    EXPECT_EQ(kit.dialogs()->top()->properties.value("pharmacyDelivers"), true);
    answerReplyDialog(QStringLiteral("متوفر"), QString::fromUtf8(fees[i]));
    ASSERT_TRUE(spinUntil([&] { return response(id).has_value(); }));
    EXPECT_EQ((*response(id))["delivery_fee"], 2500);
    EXPECT_EQ((*response(id))["priority"], 0);
    ASSERT_TRUE(spinUntil([&] { return feed->card(id)->answered() && !feed->card(id)->sending(); }));
    kit.messageBars()->clear();
  }

  // Cancelled meanwhile: the backend refuses, the card can be answered again.
  feed->reply(cancelled, static_cast<int>(ReplyKind::OtherCompany));
  cloud.tool().CancelRequest(cancelled.toStdString());
  answerReplyDialog(QString(), QStringLiteral("0"));
  ASSERT_TRUE(spinUntil([&] { return kit.messageBars()->showing(); }));
  EXPECT_EQ(kit.messageBars()->kind(), MessageBars::Kind::Failure);
  EXPECT_TRUE(kit.messageBars()->text().startsWith(QStringLiteral("فشل إرسال الرد: ")));
  EXPECT_FALSE(response(cancelled).has_value());
}

// A patient's lines stand isolated from the card's labels, without the overrides the patient put
// in; what the patient left out reads as the program's own default.
TEST_F(RequestFeed, ThePatientsLinesCannotReorderTheLabels) {
  const std::string rlo = "\u202E", pdf = "\u202C", lri = "\u2066";
  cloud.putDocuments({request("bidi", "بغداد",
                              {{"patient_display_name", lri + "سارة"},
                               {"patient_area_address", rlo + "الكرادة، شارع 14" + pdf}}),
                      request("bare", "الكل")});
  cloud.putDocument("orders/bare", {{"patient_display_name", nullptr}}, true);
  auto feed = makeFeed();
  ASSERT_TRUE(spinUntil([&] { return feed->card("bidi") && feed->card("bare"); }));
  const QString fsi(QChar(0x2068)), pdi(QChar(0x2069));
  EXPECT_EQ(feed->card("bidi")->patientAddress(), fsi + QStringLiteral("الكرادة، شارع 14") + pdi);
  EXPECT_EQ(feed->card("bidi")->patientName(), fsi + QStringLiteral("سارة") + pdi);
  EXPECT_EQ(feed->card("bidi")->governorate(), fsi + QStringLiteral("بغداد") + pdi);
  ASSERT_TRUE(spinUntil([&] { return feed->card("bare")->patientName() == QStringLiteral("غير محدد"); }));
}

TEST_F(RequestFeed, NotAvailableHidesAnOpenRequestAndWithdrawsAGivenReply) {
  const QString open = postRequest();
  const QString answered = postRequest();
  cloud.call("respondToOrderSecure",
             {{"orderId", answered.toStdString()}, {"replyType", "يتوفر العلاج الكامل"}, {"priority", 0}},
             pharmacy);
  auto feed = makeFeed();
  ASSERT_TRUE(spinUntil([&] { return feed->count() == 2; }));
  QPointer<RequestCard> hiddenCard = feed->card(open);
  EXPECT_FALSE(hiddenCard->answered());
  EXPECT_TRUE(feed->card(answered)->answered());  // the backend lists this pharmacy's reply

  // Hiding: the request leaves the feed, and its card with it.
  feed->toggle(open);
  feed->markUnavailable(open);
  // The snapshot without it and the answer to the write may come in either order.
  ASSERT_TRUE(spinUntil([&] { return feed->count() == 1 && kit.messageBars()->showing(); }));
  EXPECT_TRUE(hiddenCard.isNull());
  EXPECT_EQ(kit.messageBars()->kind(), MessageBars::Kind::Notice);
  EXPECT_EQ(kit.messageBars()->text(), QStringLiteral("تم إخفاء الطلب من قائمتك"));
  EXPECT_EQ((*cloud.document("orders/" + open.toStdString()))["ignored_by"],
            json::array({pharmacy.pharmacistId.toStdString()}));
  kit.messageBars()->clear();

  // Withdrawing asks first; dismissing changes nothing and the card stays open.
  feed->toggle(answered);
  feed->markUnavailable(answered);
  ASSERT_TRUE(spinUntil([&] { return kit.dialogs()->top() != nullptr; }));
  EXPECT_EQ(kit.dialogs()->top()->component, Dialogs::confirmDialog());
  EXPECT_EQ(kit.dialogs()->top()->properties.value("title").toString(),
            QStringLiteral("سحب ردك وإعادة نشر الطلب؟"));
  kit.dialogs()->answer(kit.dialogs()->top()->id, QVariant());
  spinFor(50ms);
  EXPECT_TRUE(feed->card(answered)->expanded());
  EXPECT_TRUE(response(answered).has_value());

  feed->markUnavailable(answered);
  ASSERT_TRUE(spinUntil([&] { return kit.dialogs()->top() != nullptr; }));
  kit.dialogs()->answer(kit.dialogs()->top()->id, true);
  ASSERT_TRUE(spinUntil([&] { return kit.messageBars()->showing(); }));
  EXPECT_EQ(kit.messageBars()->text(), QStringLiteral("تم سحب ردك وإعادة نشر الطلب للصيدليات الأخرى."));
  ASSERT_TRUE(spinUntil([&] { return !feed->card(answered)->answered(); }));
  EXPECT_FALSE(feed->card(answered)->expanded());
  EXPECT_TRUE(feed->card(answered)->canReply());
}

// A reply whose answer is lost is checked at the server before anything is said: the card waits
// meanwhile, a reply that reached the server is reported sent, one that did not, failed.
TEST_F(RequestFeed, AReplyWhoseAnswerIsLostIsReportedAsTheServerHoldsIt) {
  const QString kRespond = QStringLiteral("respondToOrderSecure");
  testing::FunctionsRelay relay(cloud.functionsBaseUrl());
  testing::ScopedOutcomeSettings quick(1s);
  quick.aimFunctionsAt(relay.baseUrl(), 3s);
  RecordingAnalytics analytics;
  replaceAppAnalytics(&analytics);
  const QString reached = postRequest();
  const QString lost = postRequest();
  auto feed = makeFeed(false);
  ASSERT_TRUE(spinUntil([&] { return feed->count() == 2; }));

  const struct {
    const char* name;
    QString id;
    std::function<void()> script;
    bool stored;
    MessageBars::Kind kind;
    QString bar;
  } cases[] = {
      {"the server took the reply; its answer is held", reached, [&] { relay.hold(kRespond); }, true,
       MessageBars::Kind::Success, QStringLiteral("تم بث ردك بنجاح للمريض ✅")},
      {"the reply never reached the server", lost, [&] { relay.drop(kRespond); }, false,
       MessageBars::Kind::Failure,
       QStringLiteral("فشل إرسال الرد: تعذر الاتصال بالخادم حالياً. تحقق من الإنترنت ثم أعد المحاولة.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit.messageBars()->clear();
    analytics.events.clear();
    const int callsBefore = relay.calls(kRespond);
    c.script();
    feed->reply(c.id, static_cast<int>(ReplyKind::FullTreatment));
    answerReplyDialog(QStringLiteral("متوفر"), QString());
    ASSERT_TRUE(spinUntil([&] {
      return kit.messageBars()->kind() == MessageBars::Kind::Info &&
             kit.messageBars()->text() == kConfirmingOutcomeText;
    }));
    EXPECT_TRUE(feed->card(c.id)->sending());
    ASSERT_TRUE(spinUntil(
        [&] { return kit.messageBars()->kind() == c.kind && kit.messageBars()->text() == c.bar; }, 30s));
    EXPECT_FALSE(feed->card(c.id)->sending());
    EXPECT_EQ(feed->card(c.id)->answered(), c.stored);
    EXPECT_EQ(response(c.id).has_value(), c.stored);
    EXPECT_EQ(analytics.events.size(), c.stored ? 1u : 0u);
    EXPECT_EQ(relay.calls(kRespond), callsBefore + 1);  // sent once: a check never sends it again
    relay.release(kRespond);
  }
  replaceAppAnalytics(nullptr);
}

}  // namespace
}  // namespace vantor
