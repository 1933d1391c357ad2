/*
 * Registers this device's push token with the backend and remembers token and time in the local
 * store, so that an unchanged token is not sent again too soon. The steps run in a fixed order:
 * permission, token, the check against the store, the backend call, and only then the two stored
 * values. Failures in these steps end in a console warning. The shorter overloads supply the
 * desktop's messaging object, whose operations all throw.
 */
#include "core/session/push_registration.h"

#include <QDateTime>
#include <QDebug>

#include "core/functions/function_transport.h"
#include "core/session/device_id.h"
#include "core/session/session_internal.h"
#include "core/session/store_keys.h"
#include "ui/local_store.h"

namespace vantor {
namespace {

class DesktopPushMessaging final : public PushMessaging {
 public:
  QCoro::Task<> requestPermission() override {
    throw unavailable();
    // Never reached, but it makes the function a coroutine: the exception is kept in the task and
    // comes out at co_await, not from the call itself.
    co_return;
  }
  QCoro::Task<std::optional<QString>> getToken() override {
    throw unavailable();
    co_return std::nullopt;
  }
  QCoro::Task<> deleteToken() override {
    throw unavailable();
    co_return;
  }

 private:
  static PushMessagingUnavailable unavailable() {
    return PushMessagingUnavailable("push messaging is not available on this desktop");
  }
};

// Whether the stored registration of `token` is recent enough to skip. A registration time in
// the future (the clock was set back since) does not count as recent.
bool registeredRecently(const LocalStore& store, const QString& token, qint64 now) {
  const QString storedToken =
      store.getString(keys::pharmacistPushRegistrationToken).value_or(QString()).trimmed();
  const qint64 at = store.getInt(keys::pharmacistPushRegistrationAt).value_or(0);
  const qint64 age = now - at;
  // The limit is 43,200,000 ms: an age of 43,199,999 still counts as recent, 43,200,000 does not.
  // With no stored time, `at` is 0 and the age is the whole time since the epoch, so the token is
  // registered.
  return token == storedToken && age >= 0 && age < kPushRegistrationRenewal.count();
}

}  // namespace

PushMessaging& desktopPushMessaging() {
  static DesktopPushMessaging desktop;
  return desktop;
}

qint64 systemEpochMilliseconds() { return QDateTime::currentMSecsSinceEpoch(); }

QCoro::Task<> registerPharmacistPushNotifications(Services& services, PushMessaging& push,
                                                  QString pharmacistId, bool force,
                                                  EpochMillisecondsClock now) {
  if (pharmacistId.isEmpty()) co_return;
  try {
    co_await push.requestPermission();
    const std::optional<QString> token = co_await push.getToken();
    if (!token || token->isEmpty()) co_return;
    LocalStore& store = session_detail::storeOf(services);
    // With `force` neither the store nor the clock is consulted at this point.
    if (!force && registeredRecently(store, *token, now())) co_return;
    Json data = Json::object();
    // The pharmacist's identifier is not part of the data; it only decides whether anything
    // happens at all.
    data["deviceId"] = getLocalDeviceId(services).toStdString();
    data["token"] = token->toStdString();
    co_await callVantorFunction(QStringLiteral("registerPharmacistPushDevice"), std::move(data));
    // Reached only when the call did not throw. After a failure the earlier token and time stay,
    // so the next attempt is not skipped on account of this one.
    store.setString(keys::pharmacistPushRegistrationToken, *token);
    store.setInt(keys::pharmacistPushRegistrationAt, now());
  } catch (...) {
    qWarning().noquote() << QStringLiteral("فشل تسجيل إشعارات الصيدلي: ") +
                                session_detail::failureDescription(std::current_exception());
  }
}

QCoro::Task<> registerPharmacistPushNotifications(Services& services, QString pharmacistId, bool force) {
  return registerPharmacistPushNotifications(services, desktopPushMessaging(), std::move(pharmacistId),
                                             force);
}

QCoro::Task<> unregisterPharmacistPushNotifications(PushMessaging& push, QString pharmacistId) {
  if (pharmacistId.isEmpty()) co_return;
  try {
    co_await push.deleteToken();
  } catch (...) {
    qWarning().noquote() << QStringLiteral("فشل إيقاف إشعارات جهاز الصيدلي: ") +
                                session_detail::failureDescription(std::current_exception());
  }
}

QCoro::Task<> unregisterPharmacistPushNotifications(QString pharmacistId) {
  return unregisterPharmacistPushNotifications(desktopPushMessaging(), std::move(pharmacistId));
}

}  // namespace vantor
