/*
 * Decides from a profile map whether the service has stopped the account, and supplies the
 * document path and the translated text for such an account.
 */
#include "core/session/pharmacist_profile.h"

#include <QMetaType>

#include "core/app_translations.h"

namespace vantor {

QString PharmacistProfile::documentPath(const QString& pharmacistId) {
  return collection + QLatin1Char('/') + pharmacistId;
}

bool isAccountSuspended(const QVariantMap& profile) {
  const QVariant active = profile.value(PharmacistProfile::isActive);
  // Only a real Boolean false stops the account here: an absent field or a text such as "false"
  // falls through to the status.
  if (active.typeId() == QMetaType::Bool && !active.toBool()) return true;
  const QVariant status = profile.value(PharmacistProfile::accountStatus);
  const QString text = status.isValid() ? status.toString() : QStringLiteral("active");
  return text == QLatin1String("suspended") || text == QLatin1String("deleted");
}

QString accountSuspendedMessage() {
  return appText(QStringLiteral(
      "تم إيقاف الحساب بسبب مخالفة بنود سياسة الخصوصية أو إبلاغ من قبل مستخدم. لتفعيل الحساب يرجى التواصل مع "
      "الإدارة من خلال تفاصيل التواصل الموجودة في صفحة سياسة الخصوصية."));
}

}  // namespace vantor
