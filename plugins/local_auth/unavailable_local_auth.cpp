#include "unavailable_local_auth.h"

#include <QPromise>

namespace vantor::local_auth {
namespace {

template <typename T>
QFuture<T> readyFuture(T value) {
  QPromise<T> promise;
  promise.start();
  promise.addResult(std::move(value));
  promise.finish();
  return promise.future();
}

}  // namespace

QFuture<bool> UnavailableLocalAuth::isDeviceSupported() { return readyFuture(false); }

QFuture<bool> UnavailableLocalAuth::canCheckBiometrics() { return readyFuture(false); }

QFuture<QList<BiometricType>> UnavailableLocalAuth::getAvailableBiometrics() {
  return readyFuture(QList<BiometricType>{});
}

QFuture<bool> UnavailableLocalAuth::authenticate(const QString& localizedReason) {
  (void)localizedReason;
  QPromise<bool> promise;
  promise.start();
  promise.setException(std::make_exception_ptr(LocalAuthError(
      LocalAuthError::Code::NotAvailable, "This system offers no check of the device's owner")));
  promise.finish();
  return promise.future();
}

}  // namespace vantor::local_auth
