// The options screen's profile, duty switch and delivery switch against the local cloud, and
// what it hands back to the dashboard.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "options_fixture.h"
#include "qstring_printer.h"
#include "ui/local_store.h"
#include "vantor/cloud/tool.h"

namespace vantor {
namespace {

using Kind = MessageBars::Kind;
using testing::spinUntil;

// Drives the options screen's state and compares the result in several places: the state itself,
// the device's store, the pharmacist's document in the cloud and the message bars. The relay
// stands in the way of the duty functions, where it can answer by itself, hold a call until it is
// released, or forward it. Most cases open the state, wait for its first refresh, act on a switch
// and wait for the save before checking, because refresh and saves run asynchronously. A duty
// change takes two calls, one that sets and one that reads back, and the cases disturb each of
// them separately.
const QString kDutyRead = QStringLiteral("getPharmacistDeviceDutyStatus");
const QString kDutySet = QStringLiteral("setPharmacistDeviceDutyStatus");

class OptionsProfile : public testing::OptionsFixture {
 protected:
  // Asks with a call of its own rather than through the screen's state. A reply without the field
  // reads as off duty, so only an expected true proves that the field was there.
  bool deviceOnDutyAtTheServer() {
    return cloud.call("getPharmacistDeviceDutyStatus", nlohmann::json::object(), pharmacy)
        .value("deviceIsOnDuty", false);
  }
  // True once neither switch has a save running, false if spinUntil gives up first. Call it after
  // starting a change: with no save running it returns true at once and proves nothing.
  bool settled(const PharmacistOptionsScreenState& state) {
    return spinUntil([&] { return !state.updatingDuty() && !state.savingDelivery(); });
  }
};

TEST_F(OptionsProfile, TheDutySwitchFollowsTheServersConfirmation) {
  auto state = open(handedProfile(), false);
  ASSERT_TRUE(refreshed(*state));
  EXPECT_EQ(state->profile().value("pharmacy_governorate"), QStringLiteral("بغداد"));

  const struct {
    bool onDuty;
    Kind kind;
    const char* message;
  } steps[] = {
      {true, Kind::Success, "بدأ وقت الدوام. ستصلك إشعارات الطلبات الجديدة."},
      {false, Kind::Notice, "انتهى وقت الدوام. تم إيقاف إشعارات الطلبات خارج التطبيق."},
  };
  // On comes before off, so the second step has a true to replace in each place and its false
  // can't pass merely because a value is missing.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.onDuty ? "on duty" : "off duty");
    state->setDutyStatus(step.onDuty);
    // The flag is already up when setDutyStatus returns; without that, the wait on the next line
    // could end before the change had begun.
    EXPECT_TRUE(state->updatingDuty());
    ASSERT_TRUE(settled(*state));
    EXPECT_EQ(state->onDuty(), step.onDuty);
    EXPECT_EQ(state->profile().value("is_on_duty"), step.onDuty);
    EXPECT_EQ(device.store().getBool(QStringLiteral("is_on_duty")), step.onDuty);
    EXPECT_EQ(deviceOnDutyAtTheServer(), step.onDuty);
    EXPECT_EQ((*pharmacistDocument())["is_on_duty"], step.onDuty);
    EXPECT_EQ(bars.last().kind, step.kind);
    EXPECT_EQ(bars.last().text, QString::fromUtf8(step.message));
  }
}

TEST_F(OptionsProfile, ADutyChangeThatFailsOrIsNotConfirmedChangesNothingHere) {
  // Each row scripts one function and leaves the other to the cloud. In the first row the change
  // itself goes through and only the reading back says off duty; in the last the set call
  // succeeds, but its answer lacks deviceIsOnDuty.
  const struct {
    const char* name;
    QString function;
    int status;
    QByteArray body;
    const char* line;
  } cases[] = {
      {"the confirmation reads the old state", kDutyRead, 200,
       R"({"result":{"success":true,"deviceIsOnDuty":false}})",
       "فشل تحديث حالة الدوام: لم يؤكد الخادم حالة دوام هذا الجهاز."},
      // The user reads what the failure means, not the transport's technical text.
      {"the server is unavailable", kDutySet, 503,
       R"({"error":{"status":"UNAVAILABLE","message":"backend down"}})",
       "فشل تحديث حالة الدوام: تعذر الاتصال بالخادم حالياً. تحقق من الإنترنت ثم أعد المحاولة."},
      {"the server does not confirm the change", kDutySet, 200, R"({"result":{"pharmacyIsOnDuty":true}})",
       "فشل تحديث حالة الدوام: حدث خطأ غير متوقع. حاول مرة أخرى."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripted before the screen opens, so in the first row the refresh gets the scripted off-duty
    // answer too.
    relay.answer(c.function, c.status, c.body);
    // The first row's set call reaches the cloud and leaves the device on duty there. Each round
    // therefore starts by setting it off again, or the next row's refresh would read true and the
    // onDuty() check would fail.
    cloud.call("setPharmacistDeviceDutyStatus",
               {{"profileId", pharmacy.pharmacistId.toStdString()}, {"isOnDuty", false}}, pharmacy);
    auto state = open(handedProfile(), false);
    ASSERT_TRUE(refreshed(*state));
    // Drops whatever the refresh stored, so that finding the key later can only mean the failed
    // change wrote it, be it true or false.
    device.store().remove(QStringLiteral("is_on_duty"));

    state->setDutyStatus(true);
    ASSERT_TRUE(settled(*state));
    EXPECT_FALSE(state->onDuty());
    // A missing entry and a false one both pass, since the refresh may have put false there; only
    // true would mean that the failed change was applied.
    EXPECT_FALSE(state->profile().contains("is_on_duty") && state->profile().value("is_on_duty") == true);
    EXPECT_FALSE(device.store().contains(QStringLiteral("is_on_duty")));
    EXPECT_EQ(bars.last().kind, Kind::Failure);
    EXPECT_EQ(bars.last().text, QString::fromUtf8(c.line));
    // Ends the scripted answer before the next row, whose refresh and change need the other
    // function to reach the cloud.
    relay.forward(c.function);
  }
}

TEST_F(OptionsProfile, AFailedDutyReadKeepsTheHandedOverState) {
  relay.answer(kDutyRead, 503, R"({"error":{"status":"UNAVAILABLE","message":"down"}})");
  // Opened on duty on purpose: a failed read that fell back to false would be visible against this
  // true.
  auto state = open(handedProfile(), true);
  ASSERT_TRUE(refreshed(*state));
  // Neither shown nor stored as off duty; the rest of the refresh applies.
  EXPECT_TRUE(state->onDuty());
  EXPECT_FALSE(device.store().contains(QStringLiteral("is_on_duty")));
  EXPECT_EQ(device.store().getBool(QStringLiteral("has_delivery")), false);
  EXPECT_TRUE(bars.shown.empty());
}

TEST_F(OptionsProfile, ADeliveryChoiceMadeWhileTheRefreshWaitsIsKept) {
  // Held before opening, because the refresh starts with the screen and its duty read could
  // otherwise be answered before the switch is moved.
  relay.hold(kDutyRead);
  auto state = open(handedProfile(), false);
  // The refresh has read the document (has_delivery false) and waits for the duty state.
  ASSERT_TRUE(spinUntil([&] { return relay.held(kDutyRead) == 1; }));

  state->setDelivery(true);
  EXPECT_TRUE(state->hasDelivery());
  ASSERT_TRUE(settled(*state));
  EXPECT_EQ(bars.last().text, QStringLiteral("تم حفظ إعدادات التوصيل"));

  // Lets the refresh finish with the has_delivery false it read earlier. If it overwrote the
  // choice made in the meantime, the checks below would find false in the state, the profile and
  // the store.
  relay.release(kDutyRead);
  ASSERT_TRUE(refreshed(*state));
  EXPECT_TRUE(state->hasDelivery());
  EXPECT_EQ(state->profile().value("has_delivery"), true);
  EXPECT_EQ(device.store().getBool(QStringLiteral("has_delivery")), true);
  EXPECT_EQ((*pharmacistDocument())["has_delivery"], true);
  EXPECT_TRUE((*pharmacistDocument())["delivery_updated_at"].is_string());
}

TEST_F(OptionsProfile, ARefreshStartedBeforeADutyChangeDoesNotApply) {
  relay.hold(kDutyRead);
  auto state = open(handedProfile(), false);
  ASSERT_TRUE(spinUntil([&] { return relay.held(kDutyRead) == 1; }));
  // Applies to calls made from now on; the refresh's read that is already held stays held until
  // the release below.
  relay.forward(kDutyRead);  // the change's own confirmation goes through

  state->setDutyStatus(true);
  ASSERT_TRUE(settled(*state));
  EXPECT_TRUE(state->onDuty());
  relay.release(kDutyRead);  // the refresh's answer (off duty, read before the change)
  // The late answer should cause no visible change, so there is no condition to wait for; the
  // fixed time gives it the chance to arrive and do harm.
  testing::spinFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(state->onDuty());
  // The refresh is dropped as a whole, not only its duty part: the governorate, which a refresh
  // that applies adds to the profile, is absent.
  EXPECT_FALSE(state->profile().contains("pharmacy_governorate"));
  EXPECT_EQ(device.store().getBool(QStringLiteral("is_on_duty")), true);
}

TEST_F(OptionsProfile, AFailedDeliverySaveTurnsTheSwitchBackAndBackHandsOverTheCopy) {
  const QVariantMap handed = handedProfile();
  auto state = open(handed, false);
  ASSERT_TRUE(refreshed(*state));
  // A stopped account may not write its document any more.
  cloud.tool().SuspendPharmacy(pharmacy.pharmacistId.toStdString());

  // The refresh has finished before the account is stopped, so the refusal meets the save alone.
  // The switch shows the new value while the save runs and turns back when it fails.
  state->setDelivery(true);
  EXPECT_TRUE(state->hasDelivery());
  ASSERT_TRUE(settled(*state));
  EXPECT_FALSE(state->hasDelivery());
  EXPECT_EQ(bars.last().kind, Kind::Failure);
  // In the user's words: none of the database's own (English) text.
  EXPECT_TRUE(bars.last().text.startsWith(QStringLiteral("فشل حفظ إعدادات التوصيل: ")))
      << bars.last().text.toStdString();
  EXPECT_FALSE(bars.last().text.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
      << bars.last().text.toStdString();
  EXPECT_EQ((*pharmacistDocument())["has_delivery"], false);
  EXPECT_EQ(device.store().getBool(QStringLiteral("has_delivery")), false);

  state->goBack();
  // The result reaches the opener some time after goBack() returns, so it is waited for before
  // being read.
  ASSERT_TRUE(spinUntil([&] { return popped->has_value(); }));
  const QVariantMap result = (*popped)->toMap();
  EXPECT_EQ(result.value("_device_is_on_duty"), false);
  EXPECT_EQ(result.value("has_delivery"), false);
  // The refresh added this entry to the screen's copy, so finding it here shows that the result is
  // built from that copy and not from the map handed in.
  EXPECT_EQ(result.value("pharmacy_governorate"), QStringLiteral("بغداد"));
  EXPECT_EQ(kit.navigation()->routeNames(), QStringList{"PharmacistHomeScreen"});
  // The dashboard's own map is as it was.
  EXPECT_EQ(state->initialProfile(), handed);
  EXPECT_FALSE(state->initialProfile().contains("_device_is_on_duty"));
}

TEST_F(OptionsProfile, BackHandsOverTheConfirmedDutyState) {
  auto state = open(handedProfile(), false);
  ASSERT_TRUE(refreshed(*state));
  state->setDutyStatus(true);
  ASSERT_TRUE(settled(*state));
  state->goBack();
  ASSERT_TRUE(spinUntil([&] { return popped->has_value(); }));
  EXPECT_EQ((*popped)->toMap().value("_device_is_on_duty"), true);
  EXPECT_EQ((*popped)->toMap().value("is_on_duty"), true);
}

TEST_F(OptionsProfile, AProfileWithoutIdentifierChangesNothingAtTheBackend) {
  QVariantMap profile = handedProfile();
  profile.remove("pharmacist_uid");
  auto state = open(profile, false);
  state->setDutyStatus(true);
  state->setDelivery(true);
  // Neither call gives anything to wait for, so a fixed time is left in which an unwanted request
  // would show up.
  testing::spinFor(std::chrono::milliseconds(200));
  EXPECT_FALSE(state->onDuty());
  EXPECT_TRUE(state->hasDelivery());  // the switch moves; nothing is saved
  // Counting the reads as well covers the opening refresh, which must not ask for a duty state
  // without an identifier either.
  EXPECT_EQ(relay.calls(kDutyRead) + relay.calls(kDutySet), 0);
  EXPECT_EQ((*pharmacistDocument())["has_delivery"], false);
  EXPECT_TRUE(bars.shown.empty());
}

}  // namespace
}  // namespace vantor
