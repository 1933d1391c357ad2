// The restore of the device session at start-up, against the local cloud: each way a start can
// find the device, and what it leaves behind.
#include <gtest/gtest.h>

#include <QFile>
#include <QPromise>

#include "core/functions/error_messages.h"
#include "core/session/session_restore.h"
#include "qstring_printer.h"
#include "session_test_support.h"
#include "ui/local_store.h"
#include "vantor/backend/auth.h"
#include "vantor/backend/backend_error.h"
#include "vantor/cloud/tool.h"

namespace vantor {
namespace {

using testing::TestCloud;
using testing::TestDevice;

// A file that can't be opened gives empty bytes, so a missing file and an empty one compare as
// equal here.
QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a pharmacist's device keeps besides the session, which no restore may touch.
void storeEverydayKeys(LocalStore& store, const QString& id) {
  // The three list keys end in the account's id, so a clean-up that removed everything belonging
  // to the account would show up in expectEverydayKeys.
  store.setString(QStringLiteral("app_language"), QStringLiteral("ku"));
  store.setString(QStringLiteral("app_theme_mode"), QStringLiteral("dark"));
  store.setStringList(QStringLiteral("seen_pending_orders_") + id, {QStringLiteral("o1")});
  store.setStringList(QStringLiteral("viewed_broadcast_orders_") + id, {QStringLiteral("o2")});
  store.setStringList(QStringLiteral("hidden_pharmacy_consultations_") + id, {QStringLiteral("c1")});
}

// Counterpart of storeEverydayKeys: a key or value changed in one has to change in the other.
// local_device_id is the exception. The helper above doesn't write it, so only its presence can be
// checked.
void expectEverydayKeys(const LocalStore& store, const QString& id) {
  EXPECT_EQ(store.getString(QStringLiteral("app_language")), QStringLiteral("ku"));
  EXPECT_EQ(store.getString(QStringLiteral("app_theme_mode")), QStringLiteral("dark"));
  EXPECT_TRUE(store.contains(QStringLiteral("local_device_id")));
  EXPECT_EQ(store.getStringList(QStringLiteral("seen_pending_orders_") + id),
            QStringList{QStringLiteral("o1")});
  EXPECT_EQ(store.getStringList(QStringLiteral("viewed_broadcast_orders_") + id),
            QStringList{QStringLiteral("o2")});
  EXPECT_EQ(store.getStringList(QStringLiteral("hidden_pharmacy_consultations_") + id),
            QStringList{QStringLiteral("c1")});
}

// The restore's outcome is kept for the whole process, and the tests of this program share that
// process. Resetting on both sides keeps a test from being handed the result of an earlier one and
// from leaving its own behind.
class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override { resetClientAuthenticationBootstrap(); }
  void TearDown() override { resetClientAuthenticationBootstrap(); }
};

// Table of starts. Each row builds its own cloud and device, brings them into the described state,
// runs one restore and then compares the signed-in user, the notice, the stored keys and, where it
// matters, whether the backend still honours a secret.
TEST_F(RestoreTest, EachStartingPointEndsAsItShould) {
  // Whom the authentication client already holds as signed in when the restore begins, independent
  // of what the store says.
  enum class Cached { none, pharmacist, otherRole, noProfileId };
  enum class Secret { issued, wrong, spent, none };
  enum class Before { nothing, suspend, stopCloud };
  // `rotated` wants a new secret the backend accepts, `removed` wants the key gone, and
  // `unchanged` wants the whole settings file byte for byte as before.
  enum class SecretAfter { rotated, removed, unchanged };
  struct Row {
    const char* name;
    Cached cached;
    bool storedUid;  // pharmacist_uid (else patient_id when `patient`)
    // Changes only the keys the profile is stored under. The account behind the id is still the
    // registered pharmacy.
    bool patient;
    Secret secret;
    Before before;
    // expected
    bool signedIn;
    SecretAfter secretAfter;
    bool profileKept;  // the stored pharmacist_uid / patient_id and profile copy
    std::optional<QString> notice;
    QString failureCode;  // the restore's failure, empty: none
    // False asserts nothing, since the check at the end of the loop runs only for true. A row with
    // a stopped cloud needs false, because there is no backend left to ask.
    bool backendUntouched;
  };
  // The two notices tell apart why a session is over: `ended` is expected when the device holds no
  // secret to send, `rejected` when there was one and the backend refused it.
  const QString ended = sessionEndedNotice();
  const QString rejected = sessionRejectedNotice();
  // Some combinations are easy to misread. With another role or no profile id in the cached user,
  // the secret goes but the profile copy stays and no notice is given. With the cloud unreachable,
  // even a cached pharmacist ends signed out, yet nothing stored may change, so that a later start
  // can still use the secret. In the second row the setup stores no uid, but one must be there
  // afterwards.
  const Row rows[] = {
      {"stored session, valid secret",
       Cached::none,
       true,
       false,
       Secret::issued,
       Before::nothing,  //
       true,
       SecretAfter::rotated,
       true,
       std::nullopt,
       {},
       false},
      {"cached pharmacist, nothing stored but the secret",
       Cached::pharmacist,
       false,
       false,
       Secret::issued,
       Before::nothing,  //
       true,
       SecretAfter::rotated,
       true,
       std::nullopt,
       {},
       false},
      {"wrong secret",
       Cached::none,
       true,
       false,
       Secret::wrong,
       Before::nothing,  //
       false,
       SecretAfter::removed,
       false,
       rejected,
       {},
       false},
      {"secret spent by an earlier restore",
       Cached::none,
       true,
       false,
       Secret::spent,
       Before::nothing,  //
       false,
       SecretAfter::removed,
       false,
       rejected,
       {},
       false},
      {"suspended account",
       Cached::none,
       true,
       false,
       Secret::issued,
       Before::suspend,  //
       false,
       SecretAfter::removed,
       false,
       rejected,
       {},
       false},
      {"stored pharmacist without a secret",
       Cached::none,
       true,
       false,
       Secret::none,
       Before::nothing,  //
       false,
       SecretAfter::removed,
       false,
       ended,
       {},
       true},
      {"stored patient",
       Cached::none,
       true,
       true,
       Secret::issued,
       Before::nothing,  //
       false,
       SecretAfter::removed,
       false,
       rejected,
       {},
       false},
      {"cached user of another role",
       Cached::otherRole,
       true,
       false,
       Secret::issued,
       Before::nothing,  //
       false,
       SecretAfter::removed,
       true,
       std::nullopt,
       {},
       true},
      {"cached user without a profile",
       Cached::noProfileId,
       true,
       false,
       Secret::issued,
       Before::nothing,  //
       false,
       SecretAfter::removed,
       true,
       std::nullopt,
       {},
       true},
      {"cloud unreachable", Cached::pharmacist, true, false, Secret::issued, Before::stopCloud,  //
       false, SecretAfter::unchanged, true, std::nullopt, QStringLiteral("unavailable"), false},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // SetUp runs once for the whole test, not once per row. Without this reset the second row
    // would be given the first row's outcome.
    resetClientAuthenticationBootstrap();
    // A fresh pair for each row, since a restore spends secrets and a suspension or stop would
    // carry over. The device is declared second and so is destroyed before the cloud it was built
    // on.
    TestCloud cloud;
    TestDevice device(cloud);
    const auto pharmacy = cloud.registerPharmacy(device, testing::pharmacySeed());
    const QString id = pharmacy.pharmacistId;
    LocalStore& store = device.store();
    storeEverydayKeys(store, id);
    // Used for the setup and again for the expectations below, so both look at the same key.
    const QString profileKey = row.patient ? QStringLiteral("patient_id") : QStringLiteral("pharmacist_uid");
    if (row.storedUid) {
      store.setString(profileKey, id);
      // The name stands in for the rest of the profile copy, which has to disappear together with
      // the id when profileKept is false.
      store.setString(row.patient ? QStringLiteral("patient_name") : QStringLiteral("pharmacy_name"),
                      QStringLiteral("الاسم"));
    }
    QString storedSecret;
    switch (row.secret) {
      case Secret::issued:
        storedSecret = pharmacy.sessionSecret;
        break;
      case Secret::wrong:
        storedSecret = QStringLiteral("not-this-device-secret");
        break;
      case Secret::spent:
        // The check does the spending: the backend accepts the secret once, which also proves it
        // was valid, and the restore then sends it a second time.
        ASSERT_TRUE(testing::backendAcceptsSecret(cloud, pharmacy, pharmacy.sessionSecret));
        storedSecret = pharmacy.sessionSecret;
        break;
      case Secret::none:
        break;
    }
    // For Secret::none the string is still empty, so the key is not written at all rather than
    // written with an empty value.
    if (!storedSecret.isEmpty()) store.setString(QStringLiteral("auth_session_secret"), storedSecret);
    switch (row.cached) {
      case Cached::none:
        break;
      case Cached::pharmacist:
        device.signIn(pharmacy.customToken);
        break;
      case Cached::otherRole:
        // Same uid as the pharmacist and a profile id, so the role claim is the only thing that
        // makes this user unfit.
        device.signIn(cloud.mintCustomToken(id, {{"role", "admin"}, {"profile_id", id.toStdString()}}));
        break;
      case Cached::noProfileId:
        // The reverse of the case above: the role is right, but the profile_id claim is absent.
        device.signIn(cloud.mintCustomToken(id, {{"role", "pharmacist"}}));
        break;
    }
    // Both steps come after the registration and the sign-in, which need a running cloud and an
    // account in good standing.
    if (row.before == Before::suspend) cloud.tool().SuspendPharmacy(id.toStdString());
    if (row.before == Before::stopCloud) cloud.stop();
    // Taken as the last step before the restore, so that any difference found later comes from the
    // restore and not from the setup.
    const QByteArray fileBefore = fileBytes(store.filePath());

    // Waits until the restore has ended, so everything below sees its final state. The pointer is
    // null when it succeeded.
    const std::exception_ptr failure = testing::failureOf(bootstrapClientAuthentication(device.services()));

    if (row.failureCode.isEmpty()) {
      // The message is built only when the expectation fails, so a null failure never reaches
      // vantorErrorMessage.
      EXPECT_FALSE(failure) << vantorErrorMessage(failure).toStdString();
    } else {
      EXPECT_EQ(_firebaseErrorCode(failure), row.failureCode);
    }
    EXPECT_EQ(device.auth().currentUser().has_value(), row.signedIn);
    if (row.signedIn) {
      EXPECT_EQ(device.auth().currentUser()->uid, id);
    }
    EXPECT_EQ(takePendingAuthenticationNotice(), row.notice);
    EXPECT_EQ(takePendingAuthenticationNotice(), std::nullopt);  // handed out once

    const auto secretNow = store.getString(QStringLiteral("auth_session_secret"));
    switch (row.secretAfter) {
      case SecretAfter::rotated:
        // Has to be an assertion, because the next lines dereference the optional.
        ASSERT_TRUE(secretNow.has_value());
        EXPECT_NE(*secretNow, pharmacy.sessionSecret);
        // The stored secret is the live one, and the one it replaced is spent.
        EXPECT_TRUE(testing::backendAcceptsSecret(cloud, pharmacy, *secretNow));
        EXPECT_FALSE(testing::backendAcceptsSecret(cloud, pharmacy, pharmacy.sessionSecret));
        break;
      case SecretAfter::removed:
        EXPECT_FALSE(secretNow.has_value());
        break;
      case SecretAfter::unchanged:
        EXPECT_EQ(secretNow, storedSecret);
        // Goes further than the secret: no other key may have been added, dropped or altered
        // either.
        EXPECT_EQ(fileBytes(store.filePath()), fileBefore);
        break;
    }
    if (row.profileKept) {
      EXPECT_EQ(store.getString(profileKey), id);
    } else {
      // Both names are checked below whatever the row stored, so a rejected session may leave
      // neither kind of profile behind.
      EXPECT_FALSE(store.contains(profileKey));
      EXPECT_FALSE(store.contains(QStringLiteral("pharmacy_name")));
      EXPECT_FALSE(store.contains(QStringLiteral("patient_name")));
    }
    expectEverydayKeys(store, id);
    // No restore was asked for: the secret the registration issued still works.
    if (row.backendUntouched) {
      // Asks with the registration's secret and not the stored one, because in these rows the
      // device no longer holds any.
      EXPECT_TRUE(testing::backendAcceptsSecret(cloud, pharmacy, pharmacy.sessionSecret));
    }
  }
}

// The process-wide sharing is checked twice: for two callers that overlap, and for one that
// arrives after the restore is over.
TEST_F(RestoreTest, CallersShareOneRestorePerProcess) {
  TestCloud cloud;
  TestDevice device(cloud);
  const auto pharmacy = cloud.registerPharmacy(device, testing::pharmacySeed());
  device.store().setString(QStringLiteral("pharmacist_uid"), pharmacy.pharmacistId);
  device.store().setString(QStringLiteral("auth_session_secret"), pharmacy.sessionSecret);

  // Two restores of their own would both send the issued secret, and the second would find it
  // spent and end the session.
  auto first = bootstrapClientAuthentication(device.services());
  // Started before the first task is awaited, so the two calls can overlap. Awaiting the first one
  // here would test only the later-caller case.
  auto second = bootstrapClientAuthentication(device.services());
  EXPECT_FALSE(testing::failureOf(std::move(first)));
  EXPECT_FALSE(testing::failureOf(std::move(second)));
  EXPECT_TRUE(device.auth().currentUser().has_value());
  EXPECT_EQ(takePendingAuthenticationNotice(), std::nullopt);
  // Remembered so that the third call can be compared with it: a further exchange would rotate the
  // secret and change this text.
  const auto secret = device.store().getString(QStringLiteral("auth_session_secret"));
  ASSERT_TRUE(secret.has_value());

  // A later caller finds it done: nothing is exchanged again.
  EXPECT_FALSE(testing::failureOf(bootstrapClientAuthentication(device.services())));
  EXPECT_EQ(device.store().getString(QStringLiteral("auth_session_secret")), secret);
  // The last step on purpose, since it spends the secret it confirms.
  EXPECT_TRUE(testing::backendAcceptsSecret(cloud, pharmacy, *secret));
}

// The remembered outcome may also be a failure. Only a reset, which stands for a new start of the
// program, makes the restore run again.
TEST_F(RestoreTest, AFailedRestoreIsNotRetriedInTheSameProcess) {
  TestCloud cloud;
  TestDevice device(cloud);
  const auto pharmacy = cloud.registerPharmacy(device, testing::pharmacySeed());
  device.store().setString(QStringLiteral("pharmacist_uid"), pharmacy.pharmacistId);
  device.store().setString(QStringLiteral("auth_session_secret"), pharmacy.sessionSecret);

  cloud.stop();
  EXPECT_EQ(_firebaseErrorCode(testing::failureOf(bootstrapClientAuthentication(device.services()))),
            QStringLiteral("unavailable"));
  cloud.restart();
  // The cloud answers again by now, so `unavailable` can only be the outcome remembered from the
  // first call.
  EXPECT_EQ(_firebaseErrorCode(testing::failureOf(bootstrapClientAuthentication(device.services()))),
            QStringLiteral("unavailable"));
  EXPECT_FALSE(device.auth().currentUser().has_value());

  // The next start tries again, with the session kept.
  resetClientAuthenticationBootstrap();
  // Succeeds only if the failed attempt left both the uid and the secret in the store, as nothing
  // writes them again in between.
  EXPECT_FALSE(testing::failureOf(bootstrapClientAuthentication(device.services())));
  EXPECT_TRUE(device.auth().currentUser().has_value());
}

// The authentication client of a device whose next sign-in fails for a passing reason (the
// sign-in service briefly out of reach).
class FlakySignIn final : public backend::FirebaseAuthApi {
 public:
  // Keeps a reference only, so the real client must outlive this object. Every call but
  // signInWithCustomToken goes straight to it, which is why the restore sees the device's true
  // state up to the sign-in.
  explicit FlakySignIn(backend::FirebaseAuthApi& real) : real_(real) {}
  QFuture<void> ready() override { return real_.ready(); }
  std::optional<backend::AuthUser> currentUser() const override { return real_.currentUser(); }
  QFuture<QString> idToken(bool force) override { return real_.idToken(force); }
  QString cachedIdToken() const override { return real_.cachedIdToken(); }
  QFuture<QVariantMap> idTokenClaims(bool force) override { return real_.idTokenClaims(force); }
  QFuture<void> signOut() override { return real_.signOut(); }
  void setAuthStateListener(std::function<void(std::optional<backend::AuthUser>)> listener) override {
    real_.setAuthStateListener(std::move(listener));
  }
  // Ignores the token and returns a future that is already finished with an exception, so awaiting
  // it throws at once and the real client never learns of the attempt.
  QFuture<backend::AuthUser> signInWithCustomToken(const QString&) override {
    QPromise<backend::AuthUser> promise;
    promise.start();
    // The exception has to be set between start() and finish(), as a finished promise takes no
    // more results. The second argument is the code the test reads back through
    // _firebaseErrorCode.
    promise.setException(std::make_exception_ptr(
        backend::BackendError(QStringLiteral("firebase_auth"), QStringLiteral("network-request-failed"),
                              QStringLiteral("offline"))));
    promise.finish();
    return promise.future();
  }

 private:
  backend::FirebaseAuthApi& real_;
};

// The backend replaces the secret before the sign-in happens. If the new one were stored only
// after a successful sign-in, this failure would leave the device with a spent secret and the next
// start would be rejected.
TEST_F(RestoreTest, ASignInThatFailsAfterTheExchangeKeepsTheNewSecret) {
  TestCloud cloud;
  TestDevice device(cloud);
  const auto pharmacy = cloud.registerPharmacy(device, testing::pharmacySeed());
  device.store().setString(QStringLiteral("pharmacist_uid"), pharmacy.pharmacistId);
  device.store().setString(QStringLiteral("auth_session_secret"), pharmacy.sessionSecret);
  FlakySignIn flaky(device.auth());
  // A copy, so only this run gets the flaky client. It shares the device's store, and
  // device.services() still leads to the real client for the second start.
  Services services = device.services();
  services.auth = &flaky;

  const std::exception_ptr failure = testing::failureOf(bootstrapClientAuthentication(services));
  EXPECT_EQ(_firebaseErrorCode(failure), QStringLiteral("network-request-failed"));
  EXPECT_FALSE(device.auth().currentUser().has_value());
  // A passing failure is not the end of the session, so the user must not be told that it is.
  EXPECT_EQ(takePendingAuthenticationNotice(), std::nullopt);
  EXPECT_EQ(device.store().getString(QStringLiteral("pharmacist_uid")), pharmacy.pharmacistId);
  // Shows only that the old secret is no longer stored. The restore below shows that its
  // replacement is valid.
  EXPECT_NE(device.store().getString(QStringLiteral("auth_session_secret")), pharmacy.sessionSecret);

  // The next start restores the session with the secret the failed one received.
  resetClientAuthenticationBootstrap();
  EXPECT_FALSE(testing::failureOf(bootstrapClientAuthentication(device.services())));
  ASSERT_TRUE(device.auth().currentUser().has_value());
  EXPECT_EQ(device.auth().currentUser()->uid, pharmacy.pharmacistId);
  EXPECT_EQ(takePendingAuthenticationNotice(), std::nullopt);
}

}  // namespace
}  // namespace vantor
