// A suspended, deleted or removed account ends the dashboard with one dialog, the local
// session cleared and the welcome screen; a manual logout silences all of it; a refused stream
// is tried again with a fresh identity token before it counts as a rejected session.
#include "home_fixture.h"

#include <QDir>
#include <QFile>

#include "core/session/pharmacist_profile.h"
#include "vantor/backend/auth.h"

namespace vantor {
namespace {

using testing::HomeFixture;
using testing::spinFor;
using testing::spinUntil;

constexpr auto kQuiet = std::chrono::milliseconds(800);

class AccountWatch : public HomeFixture {
 protected:
  // The stopped-account dialog on show, or null.
  const Dialogs::Open* stoppedDialog() const {
    const Dialogs::Open* top = kit->dialogs()->top();
    return top && top->component.toString().endsWith(QStringLiteral("AccountStoppedDialog.qml")) ? top
                                                                                                 : nullptr;
  }
  // Answers the dialog as its button does and waits for the welcome screen.
  void logOutThroughTheDialog() {
    ASSERT_NE(stoppedDialog(), nullptr);
    kit->dialogs()->answer(stoppedDialog()->id, true);
    ASSERT_TRUE(spinUntil([&] { return kit->navigation()->current() == QStringLiteral("WelcomeScreen"); }));
    EXPECT_EQ(kit->navigation()->depth(), 1);
  }
  void expectSessionCleared() {
    EXPECT_FALSE(device.store().contains(keys::pharmacistUid));
    EXPECT_FALSE(device.store().contains(keys::pharmacyName));
    EXPECT_FALSE(device.auth().currentUser().has_value());
  }
};

struct StoppedAccount {
  const char* name;
  bool whileShown;  // else before the dashboard starts
  void (*stop)(HomeFixture&);
  bool deleted;  // which dialog
};

// The administration's suspension also ends the device session and the sign-ins.
void suspend(HomeFixture& t) { t.cloud.tool().SuspendPharmacy(t.id()); }
// The document alone says so (the sign-in still works).
void suspendInTheDocument(HomeFixture& t) {
  t.serverCommit({HomeFixture::textFields(t.ownDocumentPath(), {{"account_status", "suspended"}})});
}
void markDeleted(HomeFixture& t) { t.cloud.tool().DeletePharmacy(t.id()); }
void removeDocument(HomeFixture& t) { t.serverCommit({HomeFixture::removal(t.ownDocumentPath())}); }
// The administration ends the device session: the profile stays as it was (off duty), and the
// sign-in ends. The dashboard hears it from its own document's stream, which the server ends.
void endSession(HomeFixture& t) { t.cloud.tool().EndPharmacySession(t.id()); }

class StoppedAccounts : public AccountWatch, public ::testing::WithParamInterface<StoppedAccount> {};

TEST_P(StoppedAccounts, ShowTheirDialogOnceAndLeaveForTheWelcomeScreen) {
  const StoppedAccount& row = GetParam();
  QSignalSpy opened(kit->dialogs(), &Dialogs::opened);
  std::unique_ptr<PharmacistHomeScreenState> home;
  if (row.whileShown) {
    home = showDashboard();
    row.stop(*this);
  } else {
    row.stop(*this);
    home = startDashboard();
  }
  ASSERT_TRUE(spinUntil([&] { return stoppedDialog() != nullptr; }));
  EXPECT_EQ(stoppedDialog()->properties.value(QStringLiteral("deleted")).toBool(), row.deleted);
  EXPECT_EQ(stoppedDialog()->properties.value(QStringLiteral("text")).toString(),
            row.deleted ? PharmacistHomeScreenState::kAccountDeletedText : accountSuspendedMessage());
  EXPECT_TRUE(home->suspensionHandled());
  // Nothing more opens while it shows, whatever else arrives.
  if (!row.deleted) serverCommit({textFields(ownDocumentPath(), {{"account_status", "suspended"}})});
  spinFor(kQuiet);
  EXPECT_EQ(opened.count(), 1);
  EXPECT_EQ(kit->dialogs()->openDialogs().size(), 1u);
  logOutThroughTheDialog();
  expectSessionCleared();
  // The dashboard does not end the device session at the backend.
  if (row.deleted) {
    EXPECT_EQ(cloud.document("pharmacist_accounts/" + id())->value("active_device_id", std::string()),
              pharmacy.deviceId.toStdString());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoppedAccounts,
    ::testing::Values(StoppedAccount{"SuspendedBeforeStart", false, suspendInTheDocument, false},
                      StoppedAccount{"DocumentRemovedBeforeStart", false, removeDocument, true},
                      StoppedAccount{"SuspendedWhileShown", true, suspend, false},
                      StoppedAccount{"StatusDeletedWhileShown", true, markDeleted, false},
                      StoppedAccount{"DocumentRemovedWhileShown", true, removeDocument, true},
                      StoppedAccount{"SessionEndedWhileShown", true, endSession, false}),
    [](const ::testing::TestParamInfo<StoppedAccount>& info) { return std::string(info.param.name); });

TEST_F(AccountWatch, NothingShowsWhileAManualLogoutRunsAndAFailedOneListensAgain) {
  auto home = showDashboard();
  ManualLogoutHooks& hooks = *home;
  hooks.beforeManualLogout();
  EXPECT_TRUE(home->manualLogoutInProgress());
  EXPECT_TRUE(spinUntil([&] { return cloud.cloud().database().ListenTargetCount() == 0; }));
  suspendInTheDocument(*this);
  spinFor(kQuiet);
  EXPECT_EQ(stoppedDialog(), nullptr);
  EXPECT_FALSE(home->suspensionHandled());

  // Ending the session failed: the dashboard starts again, and finds the account suspended.
  hooks.manualLogoutFailed();
  EXPECT_FALSE(home->manualLogoutInProgress());
  ASSERT_TRUE(spinUntil([&] { return stoppedDialog() != nullptr; }));
  // A second failure report without a logout changes nothing.
  const int reads = database.documentReads();
  hooks.manualLogoutFailed();
  spinFor(std::chrono::milliseconds(300));
  EXPECT_EQ(database.documentReads(), reads);
  EXPECT_EQ(kit->dialogs()->openDialogs().size(), 1u);
  logOutThroughTheDialog();
}

TEST_F(AccountWatch, AFailedManualLogoutRestartsEveryListener) {
  auto home = showDashboard();
  ManualLogoutHooks& hooks = *home;
  hooks.beforeManualLogout();
  ASSERT_TRUE(spinUntil([&] { return cloud.cloud().database().ListenTargetCount() == 0; }));
  hooks.manualLogoutFailed();
  ASSERT_TRUE(spinUntil([&] { return !home->busy(); }));
  EXPECT_EQ(home->configuration(), 2);
  EXPECT_TRUE(spinUntil([&] { return cloud.cloud().database().ListenTargetCount() == 2; }));
  // The own document is followed again.
  serverCommit({removal(ownDocumentPath())});
  EXPECT_TRUE(spinUntil([&] { return stoppedDialog() != nullptr; }));
}

// The own document's stream is refused: a fresh identity token and one more try come first.
struct Refusal {
  const char* name;
  const char* code;
  void (*before)(HomeFixture&);  // just before the refusal
  bool reopened;
  bool dialog;
};

void nothing(HomeFixture&) {}
void refuseTheNextStreamToo(HomeFixture& t) {
  t.database.refuseNextDocumentStreams(1, QStringLiteral("unauthenticated"));
}
void revokeTheSignIn(HomeFixture& t) { t.cloud.cloud().tokens().RevokeUser(t.id()); }

class Refusals : public AccountWatch, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, AreTriedOnceMoreWithAFreshTokenBeforeTheyCountAsRejected) {
  const Refusal& row = GetParam();
  auto home = showDashboard();
  ASSERT_EQ(database.documentStreamsOpened(), 1);
  row.before(*this);
  database.refuseDocumentStreams(QString::fromStdString(ownDocumentPath()), QString::fromLatin1(row.code));
  spinFor(std::chrono::milliseconds(1500));
  EXPECT_EQ(database.documentStreamsOpened(), row.reopened ? 2 : 1);
  EXPECT_EQ(stoppedDialog() != nullptr, row.dialog);
  if (row.dialog) {
    logOutThroughTheDialog();
    return;
  }
  EXPECT_FALSE(home->suspensionHandled());
  if (!row.reopened) return;
  // The stream opened again follows the account: a profile change, then a suspension.
  serverCommit({textFields(ownDocumentPath(), {{"pharmacist_name", "صيدلاني آخر"}})});
  EXPECT_TRUE(spinUntil([&] {
    return home->profile().value(QStringLiteral("pharmacist_name")).toString() ==
           QStringLiteral("صيدلاني آخر");
  }));
  cloud.tool().SuspendPharmacy(id());
  EXPECT_TRUE(spinUntil([&] { return stoppedDialog() != nullptr; }));
  logOutThroughTheDialog();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(Refusal{"RefusedOnce", "unauthenticated", nothing, true, false},
                      Refusal{"RefusedAgainWithAFreshToken", "permission-denied", refuseTheNextStreamToo,
                              true, true},
                      Refusal{"SignInRevoked", "unauthenticated", revokeTheSignIn, false, true},
                      Refusal{"NoRefusal", "internal", nothing, false, false}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(AccountWatch, AFailingLocalClearingStillLeavesForTheWelcomeScreen) {
  auto home = showDashboard();
  // The store can no longer be written: a folder stands where its file was.
  const QString file = device.store().filePath();
  ASSERT_TRUE(QFile::remove(file));
  ASSERT_TRUE(QDir().mkpath(file));
  serverCommit({removal(ownDocumentPath())});
  ASSERT_TRUE(spinUntil([&] { return stoppedDialog() != nullptr; }));
  logOutThroughTheDialog();
  // It signed out all the same, and the run holds no session any more; the file could not
  // take the removal.
  EXPECT_FALSE(device.auth().currentUser().has_value());
  EXPECT_FALSE(device.store().contains(keys::pharmacistUid));
  EXPECT_FALSE(device.store().saved());
  QDir(file).removeRecursively();
}

}  // namespace
}  // namespace vantor
