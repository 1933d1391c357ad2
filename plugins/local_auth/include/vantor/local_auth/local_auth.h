// Confirms that the person at the device is its owner (fingerprint, face, or the device's own
// lock code), where the system offers such a check.
//
// Call on the UI thread; every future is fulfilled on the UI thread.
#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <stdexcept>

namespace vantor::local_auth {

enum class BiometricType { Fingerprint, Face, Iris, Strong, Weak };

class LocalAuthError : public std::runtime_error {
 public:
  enum class Code {
    NotAvailable,  // the system offers no check of the device's owner
  };

  LocalAuthError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
  Code code() const { return code_; }

 private:
  Code code_;
};

class LocalAuth {
 public:
  static constexpr const char* kInterfaceId = "vantor.local_auth.LocalAuth/1";

  virtual ~LocalAuth() = default;

  // Whether the device can check its owner at all (biometrics or its lock code).
  virtual QFuture<bool> isDeviceSupported() = 0;
  virtual QFuture<bool> canCheckBiometrics() = 0;
  virtual QFuture<QList<BiometricType>> getAvailableBiometrics() = 0;
  // True when the owner was confirmed, false when the user declined. Fails with
  // LocalAuthError when no check is available; it never answers true without one.
  virtual QFuture<bool> authenticate(const QString& localizedReason) = 0;
};

}  // namespace vantor::local_auth
