// The Linux form: the desktop offers no check of the device's owner that a program can ask for
// and trust (no biometric or lock-code prompt with a verifiable answer), so every question is
// answered "not available" and an authentication fails rather than pretend.
#pragma once

#include "vantor/local_auth/local_auth.h"

namespace vantor::local_auth {

class UnavailableLocalAuth : public LocalAuth {
 public:
  QFuture<bool> isDeviceSupported() override;
  QFuture<bool> canCheckBiometrics() override;
  QFuture<QList<BiometricType>> getAvailableBiometrics() override;
  QFuture<bool> authenticate(const QString& localizedReason) override;
};

}  // namespace vantor::local_auth
