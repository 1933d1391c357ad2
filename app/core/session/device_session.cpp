#include "core/session/device_session.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QMetaType>

#include "core/functions/error_messages.h"
#include "core/functions/function_transport.h"
#include "core/session/auth_session_result.h"
#include "core/session/device_id.h"
#include "core/session/pharmacist_profile.h"
#include "core/session/session_internal.h"
#include "core/session/store_keys.h"
#include "core/value_utils.h"
#include "ui/failures.h"
#include "ui/local_store.h"
#include "vantor/backend/auth.h"

namespace vantor {

namespace session_detail {

QString failureDescription(const std::exception_ptr& failure) {
  return withFailure(asModuleFailure(failure), [](const std::exception& e) {
    // The exception's own text names only its type.
    if (const auto* client = dynamic_cast<const VantorClientException*>(&e))
      return client->code() + QStringLiteral(": ") + client->message();
    return failureText(e);
  });
}

QCoro::Task<> signOut(backend::FirebaseAuthApi& auth) {
  try {
    co_await auth.signOut();
  } catch (...) {
    rethrowAsModuleFailure();
  }
}

}  // namespace session_detail

using session_detail::authOf;
using session_detail::storeOf;

namespace {

QString textForm(const QVariant& value) { return value.isValid() ? value.toString() : QString(); }

}  // namespace

bool isUserSignedIn(const Services& services) { return authOf(services).currentUser().has_value(); }

void persistAuthSessionSecret(Services& services, const Json& result) {
  storeOf(services).setString(keys::authSessionSecret, sessionSecretFromResult(result));
}

QCoro::Task<> authenticateFromServerResult(Services& services, Json result) {
  auto& auth = authOf(services);
  std::exception_ptr failure;
  try {
    const QString token = customTokenFromResult(result);
    // An answer without a secret is refused before signing in, not after.
    (void)sessionSecretFromResult(result);
    co_await auth.signInWithCustomToken(token);
    persistAuthSessionSecret(services, result);
  } catch (...) {
    failure = asModuleFailure(std::current_exception());
  }
  if (!failure) co_return;
  try {
    co_await signOutAndClearAuthSessionSecret(services);
  } catch (...) {
    qWarning().noquote() << "sign-in undone only in part:"
                         << session_detail::failureDescription(std::current_exception());
  }
  std::rethrow_exception(failure);
}

QCoro::Task<> signOutAndClearAuthSessionSecret(Services& services) {
  storeOf(services).remove(keys::authSessionSecret);
  co_await session_detail::signOut(authOf(services));
}

QCoro::Task<Json> loginVantorAccount(Services& services, QString name, QString accountCode, QString role) {
  Json data = Json::object();
  data["role"] = role.toStdString();
  data["name"] = name.trimmed().toStdString();
  data["accountCode"] = accountCode.trimmed().toStdString();
  data["deviceId"] = getKeptLocalDeviceId(services).toStdString();
  co_return co_await callVantorFunction(QStringLiteral("loginWithAccountCode"), std::move(data));
}

void savePharmacistSessionFromData(Services& services, const QString& pharmacistId,
                                   const QVariantMap& profile) {
  LocalStore& store = storeOf(services);
  store.setString(keys::pharmacistUid, pharmacistId);
  store.setString(keys::pharmacyName, textForm(profile.value(PharmacistProfile::pharmacyName)));
  store.setString(keys::pharmacistName, textForm(profile.value(PharmacistProfile::pharmacistName)));
  store.setString(keys::pharmacistPhone, textForm(profile.value(PharmacistProfile::pharmacistPhone)));
  store.setString(keys::pharmacyGovernorate, textForm(profile.value(PharmacistProfile::pharmacyGovernorate)));
  store.setString(keys::pharmacyAddress, textForm(profile.value(PharmacistProfile::pharmacyAddress)));
  const QVariant delivery = profile.value(PharmacistProfile::hasDelivery);
  store.setBool(keys::hasDelivery, delivery.typeId() == QMetaType::Bool && delivery.toBool());
  store.setString(keys::deliveryDetails, textForm(profile.value(PharmacistProfile::deliveryDetails)));
  // An empty image field keeps whatever an earlier copy holds.
  const QString imageUrl = textForm(profile.value(PharmacistProfile::pharmacyImageUrl));
  if (!imageUrl.isEmpty()) store.setString(keys::pharmacyImageUrl, imageUrl);
  const QString imagePath = textForm(profile.value(PharmacistProfile::pharmacyImagePath));
  if (!imagePath.isEmpty()) store.setString(keys::pharmacyImagePath, imagePath);
  const QVariant latitude = profile.value(PharmacistProfile::latitude);
  if (isNumber(latitude)) store.setDouble(keys::pharmacyLatitude, latitude.toDouble());
  const QVariant longitude = profile.value(PharmacistProfile::longitude);
  if (isNumber(longitude)) store.setDouble(keys::pharmacyLongitude, longitude.toDouble());
}

QCoro::Task<> logoutVantorDeviceSession(Services& services, QString profileId, QString role) {
  const QString id = profileId.trimmed();
  if (id.isEmpty() || !isUserSignedIn(services)) co_return;
  Json data = Json::object();
  data["role"] = role.toStdString();
  data["profileId"] = id.toStdString();
  data["deviceId"] = getLocalDeviceId(services).toStdString();
  const Json answer = co_await callVantorFunction(QStringLiteral("logoutDeviceSession"), std::move(data));
  const auto success = answer.find("success");
  if (success == answer.end() || !success->is_boolean() || !success->get<bool>())
    throw VantorClientException(QStringLiteral("internal"), QStringLiteral("لم يؤكد الخادم تسجيل الخروج."));
}

bool isSessionKept(const Services& services) {
  const LocalStore& store = storeOf(services);
  return store.isKept(keys::pharmacistUid) && store.isKept(keys::authSessionSecret);
}

QString sessionNotKeptMessage() {
  return QStringLiteral(
      "تعذر حفظ جلسة الدخول على هذا الجهاز، وسيُطلب تسجيل الدخول مرة أخرى عند التشغيل القادم.");
}

QCoro::Task<> clearPharmacistLocalSession(Services& services) {
  QStringList doomed = keys::pharmacistProfileKeys();
  doomed << keys::pharmacistPushRegistrationToken << keys::pharmacistPushRegistrationAt
         << keys::authSessionSecret;
  // Gone from memory in any case; a file the disk does not let the removal reach still names
  // a session that the backend has ended, which the next start's restore finds ended.
  storeOf(services).removeAll(doomed);
  co_await session_detail::signOut(authOf(services));
}

void clearStoredClientSession(Services& services, const QString& role) {
  QStringList doomed = role == kPharmacistRole ? keys::pharmacistProfileKeys() : keys::patientProfileKeys();
  doomed << keys::authSessionSecret;
  storeOf(services).removeAll(doomed);
}

}  // namespace vantor
