/*
 * Answers each question with a future that is already finished: false, an empty list, or an error
 * for authenticate.
 */
#include "unavailable_local_auth.h"

#include <QPromise>

namespace vantor::local_auth {
namespace {

}  // namespace

QFuture<bool> UnavailableLocalAuth::isDeviceSupported() { return QtFuture::makeReadyFuture(false); }

QFuture<bool> UnavailableLocalAuth::canCheckBiometrics() { return QtFuture::makeReadyFuture(false); }

QFuture<QList<BiometricType>> UnavailableLocalAuth::getAvailableBiometrics() {
  return QtFuture::makeReadyFuture(QList<BiometricType>{});
}

QFuture<bool> UnavailableLocalAuth::authenticate(const QString& localizedReason) {
  (void)localizedReason;
  // Failing through the future, not by a throw from the call, lets callers handle this like an
  // asynchronous failure.
  QPromise<bool> promise;
  promise.start();
  promise.setException(std::make_exception_ptr(LocalAuthError(
      LocalAuthError::Code::NotAvailable, "This system offers no check of the device's owner")));
  promise.finish();
  return promise.future();
}

}  // namespace vantor::local_auth
