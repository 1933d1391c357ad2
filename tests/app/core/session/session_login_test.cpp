// Signing in with the backend's answers, login on one device at a time, a stopped account's
// login, and ending the device session, against the local cloud (and, for answers the cloud
// never gives, a scripted server).
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "callable_test_server.h"
#include "core/functions/error_messages.h"
#include "core/functions/function_transport.h"
#include "core/session/auth_session_result.h"
#include "core/session/device_id.h"
#include "core/session/device_session.h"
#include "core/session/push_registration.h"
#include "qstring_printer.h"
#include "session_test_support.h"
#include "ui/auth_state.h"
#include "ui/local_store.h"
#include "vantor/backend/auth.h"
#include "vantor/cloud/tool.h"

namespace vantor {
namespace {

using testing::TestCloud;
using testing::TestDevice;

// Follows a session from login to logout. loginVantorAccount gets the backend's answer,
// authenticateFromServerResult turns that answer into a signed-in user and a stored secret, and
// logoutVantorDeviceSession gives the session up at the backend without touching the local
// sign-in. Refusals are caught as exceptions and compared by kind and by the text the user would
// read. For logout replies that the cloud does not give, function calls are redirected to a
// scripted server.
const QString kDeviceConflict = QStringLiteral(
    "الحساب مفتوح حالياً على جهاز آخر. سجّل الخروج يدوياً من الجهاز المفتوح عليه الحساب أولاً، ثم أعد المحاولة "
    "من هذا "
    "الجهاز.");
const QString kSuspended = QStringLiteral(
    "تم إيقاف هذا الحساب من قبل الإدارة. لا يمكن تسجيل الدخول أو استخدام الخدمة حالياً. يرجى التواصل مع "
    "الإدارة لمعرفة "
    "السبب وإعادة التفعيل.");

TEST(AuthenticateFromServerResult, SignsInAndKeepsTheSecretOrUndoesBoth) {
  // The answer is a function because it is built from the pharmacy, which is registered anew for
  // each row. At most one of the two texts is set, and it decides how the failure is examined.
  struct Row {
    const char* name;
    std::function<Json(const TestCloud::Pharmacy&)> answer;
    bool signedIn;
    QString plainText;  // the PlainError it fails with
    QString message;    // otherwise vantorErrorMessage of its failure; both empty: succeeds
  };
  const Row rows[] = {
      {"a full answer", [](const auto& p) { return testing::sessionAnswer(p); }, true, {}, {}},
      {"no custom token",
       [](const auto& p) {
         Json answer = testing::sessionAnswer(p);
         answer.erase("customToken");
         return answer;
       },
       false,
       QStringLiteral("لم يُرجع الخادم رمز دخول صالحاً."),
       {}},
      {"no session secret",
       [](const auto& p) {
         Json answer = testing::sessionAnswer(p);
         // A blank instead of a missing field: a secret made only of spaces must count as none.
         answer["sessionSecret"] = " ";
         return answer;
       },
       false,
       QStringLiteral("لم يُرجع الخادم سر جلسة صالحاً."),
       {}},
      {"a token the sign-in service refuses",
       [](const auto& p) {
         Json answer = testing::sessionAnswer(p);
         // This answer has all its fields, so it gets past the checks for missing ones and fails
         // only when the token is used.
         answer["customToken"] = "not-a-token";
         return answer;
       },
       false,
       {},
       QStringLiteral(
           "تعذر التحقق من جلسة الدخول على هذا الجهاز. تأكد من استخدام أحدث نسخة ومن اتصال الإنترنت ثم "
           "أعد المحاولة.")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new cloud and device for each row, so that a sign-in or secret from one row can't make the
    // next one pass.
    TestCloud cloud;
    TestDevice device(cloud);
    const auto pharmacy = cloud.registerPharmacy(device, testing::pharmacySeed());
    // With an older secret in place, a failing row must remove it and not merely refrain from
    // storing a new one, and the successful row must replace it.
    device.store().setString(QStringLiteral("auth_session_secret"), QStringLiteral("an-older-secret"));

    const auto failure =
        testing::failureOf(authenticateFromServerResult(device.services(), row.answer(pharmacy)));

    if (!row.plainText.isEmpty()) {
      // Rethrowing is the way to look inside the stored exception. A null one may not be rethrown,
      // hence the check first; a type other than PlainError leaves this block and fails the test.
      try {
        if (failure) std::rethrow_exception(failure);
        ADD_FAILURE() << "no failure";
      } catch (const PlainError& error) {
        EXPECT_EQ(error.text(), row.plainText);
      }
    } else {
      // No failure is turned into an empty string, which matches the successful row's empty
      // message.
      EXPECT_EQ(failure ? vantorErrorMessage(failure) : QString(), row.message);
    }
    EXPECT_EQ(isUserSignedIn(device.services()), row.signedIn);
    if (row.signedIn) {
      EXPECT_EQ(device.authState().uid(), pharmacy.pharmacistId);
      EXPECT_EQ(device.store().getString(QStringLiteral("auth_session_secret")), pharmacy.sessionSecret);
    } else {
      EXPECT_FALSE(device.store().contains(QStringLiteral("auth_session_secret")));
    }
  }
}

TEST(LoginVantorAccount, OneDeviceAtATime) {
  TestCloud cloud;
  TestDevice first(cloud);
  TestDevice second(cloud);
  const auto pharmacy = cloud.registerPharmacy(first, testing::pharmacySeed());
  // Both devices live in one process, so the acting one is made current before each group of
  // calls.
  first.makeCurrent();
  testing::await(authenticateFromServerResult(first.services(), testing::sessionAnswer(pharmacy)));
  savePharmacistSessionFromData(first.services(), pharmacy.pharmacistId, {});

  // The account is open on the first device: the second is refused.
  second.makeCurrent();
  // The wrapper drops the login's answer, as only the failure is of interest. Its captures live in
  // the lambda object, which lasts until the end of this statement, and failureOf has finished the
  // task by then.
  const auto refused = testing::failureOf([&]() -> QCoro::Task<> {
    co_await loginVantorAccount(second.services(), pharmacy.pharmacyName, pharmacy.accountCode);
  }());
  ASSERT_TRUE(refused);
  EXPECT_TRUE(isActiveDeviceConflict(refused));
  EXPECT_EQ(vantorErrorMessage(refused), kDeviceConflict);
  EXPECT_FALSE(isUserSignedIn(second.services()));

  // The first device logs out; the second gets in, name and code as typed with blanks around.
  first.makeCurrent();
  // The backend logout has to come before the local clearing. Clearing signs the user out, and a
  // logout with nobody signed in asks nothing, so in the reverse order the account would stay open
  // on the first device and the second would still be refused.
  testing::await(logoutVantorDeviceSession(first.services(), QStringLiteral(" ") + pharmacy.pharmacistId));
  testing::await(unregisterPharmacistPushNotifications(pharmacy.pharmacistId));
  testing::await(clearPharmacistLocalSession(first.services()));
  EXPECT_FALSE(isUserSignedIn(first.services()));
  // Nobody signed in: ending the session again asks nothing and succeeds.
  testing::await(logoutVantorDeviceSession(first.services(), pharmacy.pharmacistId));

  second.makeCurrent();
  const Json answer =
      testing::await(loginVantorAccount(second.services(), QStringLiteral("  ") + pharmacy.pharmacyName,
                                        pharmacy.accountCode + QStringLiteral(" ")));
  EXPECT_EQ(profileIdFromResult(answer), pharmacy.pharmacistId);
  testing::await(authenticateFromServerResult(second.services(), answer));
  EXPECT_EQ(second.authState().uid(), pharmacy.pharmacistId);
  // The stored secret must come from this login's answer, not from the registration used on the
  // first device.
  EXPECT_EQ(second.store().getString(QStringLiteral("auth_session_secret")), sessionSecretFromResult(answer));

  // The session now belongs to the second device's identifier.
  auto onSecond = pharmacy;
  // The registration's record names the first device, so a copy with the second device's
  // identifier is used to check the new secret.
  onSecond.deviceId = getLocalDeviceId(second.services());
  EXPECT_TRUE(testing::backendAcceptsSecret(cloud, onSecond, sessionSecretFromResult(answer)));
}

TEST(LoginVantorAccount, AStoppedAccountIsToldSo) {
  TestCloud cloud;
  TestDevice device(cloud);
  const auto pharmacy = cloud.registerPharmacy(device, testing::pharmacySeed());
  cloud.tool().SuspendPharmacy(pharmacy.pharmacistId.toStdString());

  const auto refused = testing::failureOf([&]() -> QCoro::Task<> {
    co_await loginVantorAccount(device.services(), pharmacy.pharmacyName, pharmacy.accountCode);
  }());
  ASSERT_TRUE(refused);
  // Both this refusal and the device conflict come out of the same login call, so the case checks
  // that exactly one of the two predicates recognizes it.
  EXPECT_TRUE(isAccountUnavailableError(refused));
  EXPECT_FALSE(isActiveDeviceConflict(refused));
  EXPECT_EQ(vantorErrorMessage(refused), kSuspended);
  EXPECT_FALSE(isUserSignedIn(device.services()));
}

TEST(LogoutVantorDeviceSession, OnlyAConfirmedLogoutSucceeds) {
  TestCloud cloud;
  TestDevice device(cloud);
  const auto pharmacy = cloud.registerPharmacy(device, testing::pharmacySeed());
  device.signIn(pharmacy.customToken);
  testing::CallableTestServer server;
  FunctionTransportSettings transport = FunctionTransportSettings::defaults();
  transport.baseUrl = server.baseUrl();
  // Switched only after registering and signing in, which need the cloud. From here on the
  // function calls reach the scripted server.
  setFunctionTransportSettings(transport);

  struct Row {
    const char* result;
    bool confirmed;
  };
  // Only the JSON value true confirms a logout. The string "true" and a missing field count as
  // unconfirmed, just like false.
  const Row rows[] = {
      {R"({"success":true})", true},
      {R"({"success":false})", false},
      {R"({"success":"true"})", false},
      {R"({})", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.result);
    testing::ServerScript script;
    // Wraps the row in the envelope of a callable's reply; the first row becomes
    // {"result":{"success":true}}.
    script.body = QByteArray(R"({"result":)") + row.result + "}";
    server.setScript(script);

    const auto failure =
        testing::failureOf(logoutVantorDeviceSession(device.services(), pharmacy.pharmacistId));

    if (row.confirmed) {
      EXPECT_FALSE(failure);
    } else {
      ASSERT_TRUE(failure);
      // The last handler catches other exception types here, so that the failure is reported with
      // its row and the remaining rows still run.
      try {
        std::rethrow_exception(failure);
      } catch (const VantorClientException& error) {
        EXPECT_EQ(error.code(), QStringLiteral("internal"));
        EXPECT_EQ(error.message(), QStringLiteral("لم يؤكد الخادم تسجيل الخروج."));
      } catch (...) {
        ADD_FAILURE() << "another kind of failure";
      }
    }
    EXPECT_TRUE(isUserSignedIn(device.services()));  // nothing local changes
  }
  // Stops here if nothing was sent, because back() on an empty list is undefined.
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests().back().target, QByteArray("/vantor-local/me-central1/logoutDeviceSession"));
  // Compared byte for byte, so the order role, profileId, deviceId and the absence of spaces are
  // part of what is checked.
  EXPECT_EQ(server.requests().back().body, QByteArray(R"({"data":{"role":"pharmacist","profileId":")") +
                                               pharmacy.pharmacistId.toUtf8() + R"(","deviceId":")" +
                                               pharmacy.deviceId.toUtf8() + R"("}})");
}

}  // namespace
}  // namespace vantor
