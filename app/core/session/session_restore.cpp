/*
 * Runs one restore per process and shares its outcome: the first caller starts it and keeps its
 * future, and later callers wait on that same future. The restore finds role and profile in the
 * cached sign-in's claims or else in the local store, signs out, and trades the stored secret at
 * the backend for a new one. The shared future and the pending notice are plain process-wide
 * variables without a lock, so calls belong on one thread.
 */
#include "core/session/session_restore.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QFuture>
#include <QPromise>
#include <memory>

#include "core/functions/error_messages.h"
#include "core/functions/function_transport.h"
#include "core/session/auth_session_result.h"
#include "core/session/device_id.h"
#include "core/session/device_session.h"
#include "core/session/session_internal.h"
#include "core/session/store_keys.h"
#include "ui/failures.h"
#include "ui/local_store.h"
#include "vantor/backend/auth.h"

namespace vantor {
namespace {

// Process-wide: the shared restore (absent until the first call) and the notice it left.
std::optional<QFuture<void>> clientAuthenticationBootstrap;
std::optional<QString> pendingAuthenticationNotice;

// Nobody awaits this task, so its outcome travels through the promise alone. The shared pointer is
// taken by value and lives in the coroutine's frame, which keeps the promise alive until the end.
QCoro::Task<> runShared(Services& services, std::shared_ptr<QPromise<void>> promise) {
  try {
    co_await restoreClientAuthentication(services);
  } catch (...) {
    promise->setException(std::current_exception());
  }
  // Needed after an exception too: the future counts as finished, and its waiters go on, only
  // after this call.
  promise->finish();
}

}  // namespace

QString sessionEndedNotice() {
  return QStringLiteral("انتهت جلسة هذا الجهاز. سجّل الدخول مرة أخرى باستخدام اسم الحساب ورمز الدخول.");
}

QString sessionRejectedNotice() {
  return QStringLiteral("انتهت جلسة هذا الجهاز أو تم نقل الحساب إلى جهاز آخر. سجّل الدخول من جديد للمتابعة.");
}

QCoro::Task<> bootstrapClientAuthentication(Services& services) {
  if (!clientAuthenticationBootstrap) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Stored before the restore starts, because the coroutine runs at once up to its first
    // suspension; a call arriving meanwhile finds the future and starts no second restore.
    clientAuthenticationBootstrap = promise->future();
    // Runs on its own; every caller waits for the same outcome.
    runShared(services, promise);
  }
  // A copy of its own, so that a reset during the wait does not take the future away from this
  // caller.
  const QFuture<void> shared = *clientAuthenticationBootstrap;
  co_await shared;
}

void resetClientAuthenticationBootstrap() {
  clientAuthenticationBootstrap.reset();
  pendingAuthenticationNotice.reset();
}

std::optional<QString> takePendingAuthenticationNotice() {
  return std::exchange(pendingAuthenticationNotice, std::nullopt);
}

QCoro::Task<> restoreClientAuthentication(Services& services) {
  auto& auth = session_detail::authOf(services);
  LocalStore& store = session_detail::storeOf(services);
  QString role;
  QString profileId;

  if (auth.currentUser()) {
    std::optional<QVariantMap> claims;
    try {
      // When this throws, `claims` stays empty and the identity is looked up in the local store
      // further down.
      claims = co_await auth.idTokenClaims(false);
    } catch (...) {
      qWarning().noquote() << QStringLiteral("تعذر قراءة جلسة Firebase المخزنة: ") +
                                  session_detail::failureDescription(std::current_exception());
    }
    if (claims) {
      role = claims->value(QStringLiteral("role")).toString();
      profileId = claims->value(QStringLiteral("profile_id")).toString().trimmed();
      if ((role != kPatientRole && role != kPharmacistRole) || profileId.isEmpty()) {
        // A sign-in that is not one of ours: drop it and its secret, and nothing else.
        store.remove(keys::authSessionSecret);
        co_await session_detail::signOut(auth);
        co_return;
      }
    }
    // The cached sign-in is never used as it is: only a restore below signs in again.
    co_await session_detail::signOut(auth);
  }

  if (role.isEmpty() || profileId.isEmpty()) {
    role.clear();
    // The pharmacist's identifier comes first: if the store holds both a pharmacist's and a
    // patient's, the pharmacist is restored.
    profileId = store.getString(keys::pharmacistUid).value_or(QString()).trimmed();
    if (!profileId.isEmpty()) {
      role = kPharmacistRole;
    } else {
      profileId = store.getString(keys::patientId).value_or(QString()).trimmed();
      if (!profileId.isEmpty()) role = kPatientRole;
    }
  }
  // Nobody is known on this device, as at a first start: no notice is left.
  if (role.isEmpty() || profileId.isEmpty()) co_return;

  const QString secret = store.getString(keys::authSessionSecret).value_or(QString()).trimmed();
  if (secret.isEmpty()) {
    clearStoredClientSession(services, role);
    co_await session_detail::signOut(auth);
    pendingAuthenticationNotice = sessionEndedNotice();
    co_return;
  }

  std::exception_ptr failure;
  try {
    Json data = Json::object();
    data["role"] = role.toStdString();
    data["profileId"] = profileId.toStdString();
    data["deviceId"] = getLocalDeviceId(services).toStdString();
    data["sessionSecret"] = secret.toStdString();
    const Json answer = co_await callVantorFunction(QStringLiteral("restoreDeviceSession"), std::move(data));
    const QString restoredId = profileIdFromResult(answer);
    const QString token = customTokenFromResult(answer);
    // Identifier, token and secret are all read before the first write, so an answer that fails to
    // read changes nothing in the store.
    const QString nextSecret = sessionSecretFromResult(answer);
    // The backend has spent the old secret: keep the new one before anything else can fail,
    // so that a sign-in that fails for a passing reason leaves a session the next start can
    // restore.
    store.setString(keys::authSessionSecret, nextSecret);
    co_await auth.signInWithCustomToken(token);
    store.setString(role == kPharmacistRole ? keys::pharmacistUid : keys::patientId, restoredId);
  } catch (...) {
    // Kept for later because co_await is not allowed inside a catch block, and the sign-out below
    // has to be awaited.
    failure = asModuleFailure(std::current_exception());
  }
  if (!failure) co_return;

  try {
    co_await session_detail::signOut(auth);
  } catch (...) {
    // Only logged, so that the restore's own failure still decides what happens next.
    qWarning().noquote() << "sign-out after a failed restore failed:"
                         << session_detail::failureDescription(std::current_exception());
  }
  // Any other failure goes on to the caller before the clearing, so the stored identifier and
  // secret remain for another try.
  if (!isRejectedDeviceSessionError(failure)) std::rethrow_exception(failure);
  clearStoredClientSession(services, role);
  pendingAuthenticationNotice = sessionRejectedNotice();
}

}  // namespace vantor
