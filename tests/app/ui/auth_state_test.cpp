// The signed-in user followed by several parts of the program at once, over a real sign-in.
#include <gtest/gtest.h>

#include "test_cloud.h"
#include "ui/auth_state.h"
#include "vantor/backend/auth.h"
#include "vantor/firestore/firestore.h"

namespace vantor {
namespace {

using testing::TestCloud;
using testing::TestDevice;

TEST(AuthState, EveryFollowerHearsSignInAndSignOut) {
  TestCloud cloud;
  TestDevice device(cloud);
  const auto pharmacy =
      cloud.registerPharmacy(device, {QStringLiteral("صيدلية النور"), QStringLiteral("07701234567")});
  ASSERT_FALSE(pharmacy.customToken.isEmpty());

  int first = 0, second = 0;
  QObject::connect(&device.authState(), &AuthState::userChanged, [&] { ++first; });
  QObject::connect(&device.authState(), &AuthState::userChanged, [&] { ++second; });
  EXPECT_FALSE(device.authState().signedIn());

  device.signIn(pharmacy.customToken);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(device.authState().uid(), pharmacy.pharmacistId);

  // Signed in, the device reads its own profile through the access rules.
  const auto profile = testing::await(
      device.database().get(device.database().doc(QStringLiteral("pharmacists/") + pharmacy.pharmacistId)));
  ASSERT_TRUE(profile.exists());
  EXPECT_EQ(profile.data().value(QStringLiteral("pharmacy_name")).toString(), QStringLiteral("صيدلية النور"));

  testing::await(device.auth().signOut());
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 2);
  EXPECT_FALSE(device.authState().signedIn());
}

}  // namespace
}  // namespace vantor
