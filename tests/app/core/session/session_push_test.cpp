// Push registration with a push service that has tokens and a clock the test sets, against the
// local cloud; and the desktop, where push messaging is not served.
#include <gtest/gtest.h>

#include "core/session/device_session.h"
#include "core/session/push_registration.h"
#include "qstring_printer.h"
#include "session_test_support.h"
#include "ui/local_store.h"
#include "vantor/backend/auth.h"

namespace vantor {
namespace {

using testing::TestCloud;
using testing::TestDevice;

// Runs push registration against the cloud with a service whose token the test sets and a clock
// the test moves. A registration leaves a token and a time in the store, and the time shows
// whether a step registered, since a skipped or refused one leaves it unchanged. The steps form
// one sequence: each is judged against what the earlier ones stored, so reordering them changes
// the expected results. The desktop's own service, which throws when asked for a token, is tried
// separately.
class FakePush final : public PushMessaging {
 public:
  QCoro::Task<> requestPermission() override {
    ++permissionRequests;
    co_return;
  }
  QCoro::Task<std::optional<QString>> getToken() override { co_return token; }
  QCoro::Task<> deleteToken() override {
    ++deletions;
    co_return;
  }
  std::optional<QString> token;
  int permissionRequests = 0;
  int deletions = 0;
};

// In milliseconds, 3,600,000 of them, the same unit as the clock and the stored registration time.
constexpr qint64 kHour = 60 * 60 * 1000;
constexpr qint64 kStart = 1'700'000'000'000;

TEST(PushRegistration, RenewsAnUnchangedTokenAfterTwelveHours) {
  TestCloud cloud;
  TestDevice device(cloud);
  const auto pharmacy = cloud.registerPharmacy(device, testing::pharmacySeed());
  device.signIn(pharmacy.customToken);
  LocalStore& store = device.store();
  FakePush push;
  qint64 now = kStart;
  // Captures now by reference, so assigning to it moves the clock for calls that use this same
  // function object.
  auto clock = [&now] { return now; };
  auto registeredAt = [&] { return store.getInt(QStringLiteral("pharmacist_push_registration_at")); };

  struct Step {
    const char* name;
    qint64 at;
    std::optional<QString> token;
    bool force;
    bool registers;
  };
  const std::optional<QString> a = QStringLiteral("token-a");
  const std::optional<QString> b = QStringLiteral("token-b");
  // The age is counted from the last registration, not the last attempt. The skipped step at 11
  // hours leaves the stored time at kStart, so one hour later the age is exactly 12 hours and the
  // token is renewed. Forcing does not help when the token is missing or empty. In the last step
  // the stored time is 12 hours and 2 ms after kStart while the clock reads 11 hours, a negative
  // age, and that also renews.
  const Step steps[] = {
      {"first token", kStart, a, false, true},
      {"same token 11 hours later", kStart + 11 * kHour, a, false, false},
      {"same token 12 hours later", kStart + 12 * kHour, a, false, true},
      {"another token", kStart + 12 * kHour + 1, b, false, true},
      {"same token, forced", kStart + 12 * kHour + 2, b, true, true},
      {"no token", kStart + 30 * kHour, std::nullopt, true, false},
      {"empty token", kStart + 30 * kHour, QString(), true, false},
      {"clock set back before the last registration", kStart + 11 * kHour, b, false, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Read before the call, because a step that does not register must leave exactly this value
    // behind.
    const auto before = registeredAt();
    now = step.at;
    push.token = step.token;
    testing::await(registerPharmacistPushNotifications(device.services(), push, pharmacy.pharmacistId,
                                                       step.force, clock));
    if (step.registers) {
      EXPECT_EQ(registeredAt(), step.at);
      EXPECT_EQ(store.getString(QStringLiteral("pharmacist_push_registration_token")), step.token);
    } else {
      EXPECT_EQ(registeredAt(), before);
    }
  }
  // Permission is asked once in each of the steps, including those that end without a
  // registration.
  EXPECT_EQ(push.permissionRequests, static_cast<int>(std::size(steps)));

  // Without an identifier nothing is asked at all.
  testing::await(registerPharmacistPushNotifications(device.services(), push, QString(), true, clock));
  EXPECT_EQ(push.permissionRequests, static_cast<int>(std::size(steps)));

  // The backend refusing (nobody signed in) is only written to the console; nothing is stored.
  testing::await(device.auth().signOut());
  const auto before = registeredAt();
  // The clock stood at 11 hours after kStart and now reads 24. Age, a new token and the force flag
  // would each be reason enough to register, so the unchanged time can only come from the refusal.
  now += 13 * kHour;
  push.token = QStringLiteral("token-c");
  testing::await(
      registerPharmacistPushNotifications(device.services(), push, pharmacy.pharmacistId, true, clock));
  EXPECT_EQ(registeredAt(), before);
  EXPECT_EQ(store.getString(QStringLiteral("pharmacist_push_registration_token")), QStringLiteral("token-b"));

  // Without an identifier the token is not deleted either; the second call shows that the
  // identifier makes the difference.
  testing::await(unregisterPharmacistPushNotifications(push, QString()));
  EXPECT_EQ(push.deletions, 0);
  testing::await(unregisterPharmacistPushNotifications(push, pharmacy.pharmacistId));
  EXPECT_EQ(push.deletions, 1);
}

TEST(PushRegistration, TheDesktopHasNoPushMessaging) {
  TestCloud cloud;
  TestDevice device(cloud);
  const auto pharmacy = cloud.registerPharmacy(device, testing::pharmacySeed());
  device.signIn(pharmacy.customToken);

  // Asked directly, the desktop service throws. The registration calls below must absorb that
  // exception, and the two missing keys show that nothing was stored on the way.
  EXPECT_THROW(testing::await(desktopPushMessaging().getToken()), PushMessagingUnavailable);
  // Registration stops at its first step, and neither call fails.
  testing::await(registerPharmacistPushNotifications(device.services(), pharmacy.pharmacistId, true));
  testing::await(unregisterPharmacistPushNotifications(pharmacy.pharmacistId));
  EXPECT_FALSE(device.store().contains(QStringLiteral("pharmacist_push_registration_token")));
  EXPECT_FALSE(device.store().contains(QStringLiteral("pharmacist_push_registration_at")));
}

}  // namespace
}  // namespace vantor
