// Push delivery of new requests to this device: the messaging service's permission and token,
// and the token's registration with the backend (`registerPharmacistPushDevice`), at most once
// per 12 hours for an unchanged token unless forced.
//
// Nothing serves push messaging on this desktop: desktopPushMessaging() fails every step with a
// clear text, so registration stops at its first step and the backend is never asked. The
// interface lets a platform that has push messaging (and tests) hand in a service of its own.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "ui/services.h"

namespace vantor {

class PushMessaging {
 public:
  virtual ~PushMessaging() = default;
  // Asks the user to allow notifications; the answer is not examined.
  virtual QCoro::Task<> requestPermission() = 0;
  // This device's push token; nothing when the service has none.
  virtual QCoro::Task<std::optional<QString>> getToken() = 0;
  // Invalidates this device's push token.
  virtual QCoro::Task<> deleteToken() = 0;
};

class PushMessagingUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The desktop's form: every operation fails with PushMessagingUnavailable.
PushMessaging& desktopPushMessaging();

// Milliseconds since the epoch, now.
using EpochMillisecondsClock = std::function<qint64()>;
qint64 systemEpochMilliseconds();

// A registration is renewed once it is this old (or the token changed, or it is forced).
inline constexpr std::chrono::milliseconds kPushRegistrationRenewal = std::chrono::hours(12);

// Registers this device's push token for the pharmacist (an empty identifier: nothing happens).
// Never fails: a failure is only written to the console. `now` is read before the decision and
// again for the stored registration time.
QCoro::Task<> registerPharmacistPushNotifications(Services& services, PushMessaging& push,
                                                  QString pharmacistId, bool force = false,
                                                  EpochMillisecondsClock now = systemEpochMilliseconds);
// The same with this desktop's push messaging.
QCoro::Task<> registerPharmacistPushNotifications(Services& services, QString pharmacistId,
                                                  bool force = false);

// Deletes the push token (an empty identifier: nothing happens). Never fails: a failure is
// only written to the console.
QCoro::Task<> unregisterPharmacistPushNotifications(PushMessaging& push, QString pharmacistId);
QCoro::Task<> unregisterPharmacistPushNotifications(QString pharmacistId);

}  // namespace vantor
