// The indicators above the feed against the local cloud: a pharmacy in Baghdad, signed in on its
// device, with the patients and the administration acting through the patient tool.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/session/store_keys.h"
#include "core/text_utils.h"
#include "desk/indicators/desk_indicators_state.h"
#include "desk/records/record_writes.h"
#include "test_cloud.h"
#include "ui/kit.h"
#include "ui/local_store.h"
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

class DeskIndicators : public ::testing::Test {
 protected:
  void SetUp() override {
    TestCloud::PharmacySeed seed{QStringLiteral("صيدلية النور"), QStringLiteral("07701234567")};
    seed.hasDelivery = true;
    pharmacy = cloud.registerPharmacy(device, seed);
    device.signIn(pharmacy.customToken);
    patient = cloud.tool().CreatePatient(
        {"علي حسن", "07711112222", "بغداد", "الكرادة، شارع 62", "الكرادة", 34, "ذكر"});
  }

  std::unique_ptr<DeskIndicatorsState> makeIndicators(const QVariantMap& profile, bool onDuty = true) {
    auto indicators = std::make_unique<DeskIndicatorsState>();
    indicators->setRetry({50ms, 200ms});
    indicators->setPharmacistId(pharmacy.pharmacistId);
    indicators->setProfile(profile);
    indicators->setOnDuty(onDuty);
    indicators->attach(kit);
    return indicators;
  }
  static QVariantMap inBaghdad() {
    return {{"pharmacy_governorate", kBaghdad}, {"pharmacy_name", "صيدلية النور"}};
  }

  // A request this pharmacy answered and the patient selected it for.
  QString selectedOrder() {
    cloud::tool::NewRequest request;
    request.patient_id = patient;
    const std::string id = cloud.tool().PostRequest(request);
    cloud.call("respondToOrderSecure",
               {{"orderId", id}, {"replyType", "يتوفر العلاج الكامل"}, {"priority", 0}}, pharmacy);
    cloud.tool().SelectPharmacy(id, pharmacy.pharmacistId.toStdString(), true);
    return QString::fromStdString(id);
  }

  static std::pair<std::string, json> consultation(const std::string& id) {
    return {"consultations/" + id,
            {{"status", "pending"},
             {"patient_governorate", "بغداد"},
             {"question", "هل يمكن أخذ الدواء مع الطعام؟"},
             {"created_at", {{"$time", QDateTime::currentSecsSinceEpoch()}}}}};
  }

  QStringList stored(const QString& key) { return device.store().getStringList(key).value_or(QStringList()); }

  TestCloud cloud;
  TestDevice device{cloud};
  Kit kit{device.services()};
  TestCloud::Pharmacy pharmacy;
  std::string patient;
};

TEST_F(DeskIndicators, TheSelectedOrdersBadgeFollowsSelectionsOpeningsAndDeliveryCancellations) {
  auto indicators = makeIndicators(inBaghdad());
  spinFor(200ms);
  EXPECT_EQ(indicators->pendingCount(), 0);
  EXPECT_FALSE(indicators->pendingBadge());
  EXPECT_FALSE(indicators->completedBadge());

  // The patient selects this pharmacy: the list counts the order and lights up.
  const QString id = selectedOrder();
  ASSERT_TRUE(spinUntil([&] { return indicators->pendingCount() == 1; }));
  EXPECT_TRUE(indicators->pendingBadge());

  // Opening the list records what it holds and puts the badge out.
  indicators->openPendingOrders();
  EXPECT_FALSE(indicators->pendingBadge());
  EXPECT_EQ(stored(keys::seenPendingOrders(pharmacy.pharmacistId)), QStringList{id});
  ASSERT_EQ(kit.navigation()->routeNames(), QStringList{"PendingOrdersScreen"});
  EXPECT_EQ(kit.navigation()->properties(0).value("pharmacistId"), pharmacy.pharmacistId);
  EXPECT_EQ(kit.navigation()->properties(0).value("profile").toMap(), inBaghdad());

  // The patient asks to cancel the delivery: the badge lights again, for an order already seen.
  cloud.tool().RequestDeliveryCancellation(id.toStdString());
  ASSERT_TRUE(spinUntil([&] { return indicators->pendingBadge(); }));
  EXPECT_EQ(indicators->pendingCount(), 1);

  // Opening the list marks the event read, with the server's time, and the badge goes out.
  indicators->openPendingOrders();
  auto readEvent = [&]() -> std::optional<json> {
    const auto events = testing::await(device.database().get(
        firestore::Query("pharmacy_order_events").whereEqualTo("pharmacy_id", pharmacy.pharmacistId)));
    for (const auto& event : events.documents)
      if (event.data().value("type") == "delivery_cancellation_requested")
        return cloud.document("pharmacy_order_events/" + event.id().toStdString());
    return std::nullopt;
  };
  ASSERT_TRUE(spinUntil([&] { return !indicators->pendingBadge(); }));
  const auto event = readEvent();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ((*event)["read"], true);
  EXPECT_TRUE((*event)["read_at"].contains("$time")) << event->dump();

  // The pharmacy confirms the cancellation: the order moves to the finished list, unseen.
  testing::await(runDeliveryCancellationConfirmation(device.database(),
                                                     firestore::DocumentReference("orders/" + id),
                                                     pharmacy.pharmacistId, QDateTime::currentDateTime()));
  ASSERT_TRUE(spinUntil([&] { return indicators->completedCount() == 1; }));
  EXPECT_EQ(indicators->pendingCount(), 0);
  EXPECT_TRUE(indicators->completedBadge());
  indicators->openCompletedOrders();
  EXPECT_FALSE(indicators->completedBadge());
  EXPECT_EQ(stored(keys::seenCompletedOrders(pharmacy.pharmacistId)), QStringList{id});
  EXPECT_EQ(kit.navigation()->current(), QStringLiteral("CompletedOrdersScreen"));

  // Seen sets last: a new dashboard shows no badge for what was seen.
  indicators.reset();
  auto again = makeIndicators(inBaghdad());
  ASSERT_TRUE(spinUntil([&] { return again->completedCount() == 1; }));
  EXPECT_FALSE(again->completedBadge());
}

TEST_F(DeskIndicators, TheStatisticsLineAppearsLiveAndShowsWholePatients) {
  auto indicators = makeIndicators(inBaghdad());
  spinFor(200ms);
  EXPECT_EQ(indicators->statisticsText(), QStringLiteral("المرضى المسجلون — ") +
                                              isolatedText(QStringLiteral("بغداد")) + QStringLiteral(": —"));

  // The statistics document did not exist when the line began to follow it.
  cloud.tool().SetActivePatients("بغداد", 37);
  ASSERT_TRUE(spinUntil([&] { return indicators->activePatients() == 37; }));
  EXPECT_EQ(indicators->statisticsText(), QStringLiteral("المرضى المسجلون — ") +
                                              isolatedText(QStringLiteral("بغداد")) + QStringLiteral(": 37"));

  cloud.putDocuments({{"app_stats/public", {{"active_patients_by_governorate", {{"بغداد", 12.5}}}}}});
  ASSERT_TRUE(spinUntil([&] { return indicators->activePatients() == 12; }));
  EXPECT_EQ(indicators->statisticsText(), QStringLiteral("المرضى المسجلون — ") +
                                              isolatedText(QStringLiteral("بغداد")) + QStringLiteral(": 12"));

  // A governorate without an entry, and a pharmacy without a governorate.
  indicators->setProfile({{"pharmacy_governorate", QStringLiteral("البصرة")}});
  EXPECT_EQ(indicators->statisticsText(), QStringLiteral("المرضى المسجلون — ") +
                                              isolatedText(QStringLiteral("البصرة")) + QStringLiteral(": —"));
  indicators->setProfile({});
  EXPECT_EQ(indicators->statisticsText(), QStringLiteral("المرضى المسجلون — محافظتك: —"));
}

TEST_F(DeskIndicators, ConsultationsAreCountedAndAnnouncedOnlyOnDutyInTheGovernorate) {
  cloud.putDocuments({consultation("waiting")});
  auto indicators = makeIndicators(inBaghdad());
  auto& alerts = device.alerts();

  // What waits at the start is counted and badged, not announced.
  ASSERT_TRUE(spinUntil([&] { return indicators->consultationsCount() == 1; }));
  EXPECT_TRUE(indicators->consultationsBadge());
  spinFor(100ms);
  EXPECT_EQ(alerts.sounds, 0);

  // Two new ones in one commit: one sound and one notification.
  cloud.putDocuments({consultation("new-a"), consultation("new-b")});
  ASSERT_TRUE(spinUntil([&] { return indicators->consultationsCount() == 3; }));
  EXPECT_EQ(alerts.sounds, 1);
  ASSERT_EQ(alerts.notifications.size(), 1u);
  EXPECT_EQ(alerts.notifications[0].title, QStringLiteral("استشارة صيدلانية جديدة"));
  EXPECT_EQ(alerts.notifications[0].body, QStringLiteral("وصل سؤال جديد من مريض ضمن نطاق محافظتك."));

  indicators->openConsultations();
  EXPECT_FALSE(indicators->consultationsBadge());
  EXPECT_EQ(stored(keys::seenConsultations(pharmacy.pharmacistId)).size(), 3);
  EXPECT_EQ(kit.navigation()->current(), QStringLiteral("PharmacistConsultationsScreen"));
  const QVariantMap shownWith = kit.navigation()->properties(0);
  EXPECT_EQ(shownWith.value("pharmacistId"), pharmacy.pharmacistId);
  EXPECT_EQ(shownWith.value("onDuty"), true);
  EXPECT_EQ(shownWith.value("profile").toMap(), inBaghdad());

  // Off duty nothing is followed: 0, no badge; pressing the button stores an empty list.
  indicators->setOnDuty(false);
  EXPECT_FALSE(indicators->consultations().active());
  EXPECT_EQ(indicators->consultationsCount(), 0);
  EXPECT_FALSE(indicators->consultationsBadge());
  indicators->openConsultations();
  EXPECT_TRUE(stored(keys::seenConsultations(pharmacy.pharmacistId)).isEmpty());

  // On duty again, everything pending is new to the badge but silent to the alert.
  indicators->setOnDuty(true);
  ASSERT_TRUE(spinUntil([&] { return indicators->consultationsCount() == 3; }));
  EXPECT_TRUE(indicators->consultationsBadge());
  spinFor(100ms);
  EXPECT_EQ(alerts.sounds, 1);

  // Without a governorate there is nothing the pharmacy may ask for: nothing is asked.
  QSignalSpy failures(&indicators->consultations(), &LiveQuery::failed);
  indicators->setProfile({{"pharmacy_name", "صيدلية النور"}});
  EXPECT_FALSE(indicators->consultations().active());
  EXPECT_EQ(indicators->consultationsCount(), 0);
  spinFor(200ms);
  EXPECT_EQ(failures.count(), 0);
}

}  // namespace
}  // namespace vantor
