// The dashboard's start-up against the local cloud: what it reads and starts, its errors and
// their retry, the duty state when the backend does not confirm it, and start-up runs that
// overlap when the options screen returns early.
#include "home_fixture.h"

#include "core/app_translations.h"
#include "core/text_utils.h"
#include "core/vantor_app.h"

namespace vantor {
namespace {

using testing::CallableTestServer;
using testing::dutyAnswer;
using testing::FunctionsAimedAt;
using testing::HomeFixture;
using testing::spinFor;
using testing::spinUntil;

class StartUp : public HomeFixture {};

TEST_F(StartUp, ReadsTheProfileAndTheDutyStateThenListens) {
  setDeviceOnDuty(true);
  auto home = showDashboard();
  EXPECT_EQ(home->pharmacistId(), pharmacy.pharmacistId);
  EXPECT_EQ(home->title(), isolatedText(QStringLiteral("صيدلية النور")));
  EXPECT_EQ(home->profile().value(QStringLiteral("pharmacy_governorate")).toString(),
            QStringLiteral("بغداد"));
  EXPECT_TRUE(home->onDuty());
  EXPECT_EQ(home->configuration(), 1);
  // The pharmacy's own document and its unread order events.
  EXPECT_TRUE(spinUntil([&] { return cloud.cloud().database().ListenTargetCount() == 2; }));
  EXPECT_EQ(database.documentStreamsOpened(), 1);
}

TEST_F(StartUp, WithoutAStoredIdentifierAsksNothing) {
  device.store().remove(keys::pharmacistUid);
  CallableTestServer functions;
  FunctionsAimedAt aimed(functions.baseUrl());
  auto home = startDashboard();
  ASSERT_TRUE(spinUntil([&] { return !home->loading(); }));
  EXPECT_EQ(home->errorText(), PharmacistHomeScreenState::kMissingIdentifierText);
  spinFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(functions.requests().empty());
  EXPECT_EQ(database.documentStreamsOpened(), 0);
  EXPECT_EQ(cloud.cloud().database().ListenTargetCount(), 0u);
}

TEST_F(StartUp, AnErrorGoesOnceARetrySucceeds) {
  database.failDocumentReads(1);
  auto home = startDashboard();
  ASSERT_TRUE(spinUntil([&] { return !home->loading(); }));
  EXPECT_TRUE(home->errorText().startsWith(PharmacistHomeScreenState::kServerErrorPrefix))
      << home->errorText().toStdString();
  EXPECT_TRUE(home->errorText().contains(QStringLiteral("unavailable")));
  EXPECT_EQ(database.documentStreamsOpened(), 0);

  home->retry();
  EXPECT_TRUE(home->busy());
  ASSERT_TRUE(spinUntil([&] { return !home->busy(); }));
  EXPECT_EQ(home->errorText(), QString());
  EXPECT_EQ(home->title(), isolatedText(QStringLiteral("صيدلية النور")));
  EXPECT_EQ(database.documentStreamsOpened(), 1);
}

// The duty state is read at every run; an answer that does not say it leaves the state the
// dashboard knew (here: on duty, from the first run).
TEST_F(StartUp, ADutyStateTheServerDoesNotConfirmKeepsTheLastKnown) {
  struct Row {
    const char* name;
    testing::ServerScript second;
    bool onDuty;
  };
  testing::ServerScript unavailable;
  unavailable.status = 503;
  unavailable.body = R"({"error":{"status":"UNAVAILABLE","message":"down"}})";
  testing::ServerScript notJson;
  notJson.body = "<html>gateway</html>";
  const Row rows[] = {
      {"the backend is unavailable", unavailable, true},
      {"an unreadable answer", notJson, true},
      {"an answer without the device's state", dutyAnswer(R"({"success":true})"), true},
      {"an answer with a state of another kind", dutyAnswer(R"({"deviceIsOnDuty":"yes"})"), true},
      {"off duty", dutyAnswer(R"({"deviceIsOnDuty":false})"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CallableTestServer functions(dutyAnswer(R"({"deviceIsOnDuty":true})"));
    FunctionsAimedAt aimed(functions.baseUrl());
    auto home = showDashboard();
    ASSERT_TRUE(home->onDuty());
    functions.setScript(row.second);
    home->retry();
    ASSERT_TRUE(spinUntil([&] { return !home->busy(); }));
    EXPECT_EQ(functions.requests().size(), 2u);
    EXPECT_EQ(home->onDuty(), row.onDuty);
    EXPECT_EQ(home->errorText(), QString());
  }
}

// The options screen returns (on duty) while the first run still waits for the duty state:
// the first run's late answer (off duty) must not undo the second run, and one listener of each
// kind stands.
TEST_F(StartUp, OverlappingRunsLeaveTheLatestRunsStateAndOneListenerEach) {
  CallableTestServer functions(dutyAnswer(R"({"deviceIsOnDuty":false})", std::chrono::milliseconds(1500)));
  FunctionsAimedAt aimed(functions.baseUrl());
  auto home = startDashboard();
  ASSERT_TRUE(spinUntil([&] { return functions.requests().size() == 1; }));
  functions.setScript(dutyAnswer(R"({"deviceIsOnDuty":true})"));

  home->openOptions();
  ASSERT_EQ(kit->navigation()->current(), QStringLiteral("PharmacistOptionsScreen"));
  const QVariantMap handed = kit->navigation()->properties(1);
  EXPECT_FALSE(handed.value(QStringLiteral("deviceOnDuty")).toBool());
  EXPECT_EQ(qobject_cast<ManualLogoutHooks*>(handed.value(QStringLiteral("logoutHooks")).value<QObject*>()),
            static_cast<ManualLogoutHooks*>(home.get()));
  QVariantMap returned{{QStringLiteral("pharmacist_uid"), pharmacy.pharmacistId},
                       {QStringLiteral("pharmacy_name"), QStringLiteral("صيدلية النور")},
                       {QStringLiteral("_device_is_on_duty"), true}};
  kit->navigation()->pop(returned);
  // Applied at once, before the run it starts has read anything.
  ASSERT_TRUE(spinUntil([&] { return home->onDuty(); }));
  EXPECT_FALSE(home->profile().contains(QStringLiteral("_device_is_on_duty")));

  // Both runs end: the second one's answer first, then the first one's late answer.
  ASSERT_TRUE(spinUntil([&] { return functions.requests().size() == 2 && !home->busy(); }));
  spinFor(std::chrono::milliseconds(500));
  EXPECT_TRUE(home->onDuty());
  EXPECT_FALSE(home->loading());
  EXPECT_EQ(home->errorText(), QString());
  EXPECT_EQ(home->configuration(), 1);
  EXPECT_EQ(database.documentStreamsOpened(), 1);
  EXPECT_TRUE(spinUntil([&] { return cloud.cloud().database().ListenTargetCount() == 2; }));
  spinFor(std::chrono::milliseconds(300));
  EXPECT_EQ(cloud.cloud().database().ListenTargetCount(), 2u);
}

TEST_F(StartUp, TheOptionsScreenReturningNothingChangesNothing) {
  auto home = showDashboard();
  const QVariantMap before = home->profile();
  home->openOptions();
  EXPECT_TRUE(home->optionsOpen());
  kit->navigation()->pop();
  ASSERT_TRUE(spinUntil([&] { return !home->optionsOpen(); }));
  spinFor(std::chrono::milliseconds(200));
  EXPECT_FALSE(home->busy());
  EXPECT_EQ(home->profile(), before);
  EXPECT_EQ(home->configuration(), 1);
}

// The live profile replaces the dashboard's; a new governorate sets the listeners up afresh.
TEST_F(StartUp, TheLiveProfileKeepsTheTitleAndGovernorateCurrent) {
  auto home = showDashboard();
  serverCommit({textFields(ownDocumentPath(), {{"pharmacist_phone", "07709999999"}})});
  ASSERT_TRUE(spinUntil([&] {
    return home->profile().value(QStringLiteral("pharmacist_phone")).toString() ==
           QStringLiteral("07709999999");
  }));
  EXPECT_EQ(home->configuration(), 1);

  serverCommit({textFields(ownDocumentPath(), {{"pharmacy_governorate", "البصرة"}})});
  ASSERT_TRUE(spinUntil([&] { return home->configuration() == 2; }));
  EXPECT_EQ(home->profile().value(QStringLiteral("pharmacy_governorate")).toString(),
            QStringLiteral("البصرة"));

  // Without a name the title is the dashboard's own, in the language chosen.
  serverCommit({textFields(ownDocumentPath(), {{"pharmacy_name", "  "}})});
  ASSERT_TRUE(spinUntil([&] { return home->title() == QStringLiteral("لوحة التحكم الجغرافي"); }));
  QSignalSpy titleChanged(home.get(), &PharmacistHomeScreenState::titleChanged);
  VantorApp::instance().assignLanguageCode(QStringLiteral("ku"));
  EXPECT_EQ(titleChanged.count(), 1);
  EXPECT_EQ(home->title(), appText(QStringLiteral("لوحة التحكم الجغرافي")));
  EXPECT_NE(home->title(), QStringLiteral("لوحة التحكم الجغرافي"));
  VantorApp::instance().assignLanguageCode(QStringLiteral("ar"));
  EXPECT_EQ(home->configuration(), 2);
}

}  // namespace
}  // namespace vantor
