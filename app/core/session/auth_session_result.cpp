#include "core/session/auth_session_result.h"

#include <initializer_list>

#include "core/functions/error_messages.h"

namespace vantor {
namespace {

QString firstPresent(const Json& result, std::initializer_list<const char*> keys, const QString& missing) {
  if (result.is_object()) {
    for (const char* key : keys) {
      const auto it = result.find(key);
      if (it == result.end() || it->is_null()) continue;
      // The first present value decides, even when it is blank.
      const QString value = jsonTextForm(*it).trimmed();
      if (value.isEmpty()) break;
      return value;
    }
  }
  throw PlainError(missing);
}

}  // namespace

QString customTokenFromResult(const Json& result) {
  return firstPresent(result, {"customToken", "custom_token", "token"},
                      QStringLiteral("لم يُرجع الخادم رمز دخول صالحاً."));
}

QString sessionSecretFromResult(const Json& result) {
  return firstPresent(result, {"sessionSecret", "session_secret"},
                      QStringLiteral("لم يُرجع الخادم سر جلسة صالحاً."));
}

QString profileIdFromResult(const Json& result) {
  return firstPresent(result, {"profileId", "profile_id", "patient_uid", "pharmacist_uid"},
                      QStringLiteral("لم يُرجع الخادم معرف الحساب."));
}

}  // namespace vantor
