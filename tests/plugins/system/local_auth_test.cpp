#include <gtest/gtest.h>

#include "future_wait.h"
#include "unavailable_local_auth.h"

using namespace vantor::local_auth;

namespace {

TEST(UnavailableLocalAuth, ReportsNoCheckAndNeverConfirmsTheOwner) {
  UnavailableLocalAuth auth;
  EXPECT_FALSE(auth.isDeviceSupported().result());
  EXPECT_FALSE(auth.canCheckBiometrics().result());
  EXPECT_TRUE(auth.getAvailableBiometrics().result().isEmpty());
  auto failure = failureOf<LocalAuthError>(auth.authenticate("confirm"));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code(), LocalAuthError::Code::NotAvailable);
}

}  // namespace
