#include "core/account/registration_rules.h"

#include <QDebug>

#include <qcoro/qcorofuture.h>

#include "core/app_translations.h"
#include "core/functions/function_transport.h"
#include "core/text_utils.h"

namespace vantor {
namespace {

bool isSeparator(QChar c) {
  return c.isSpace() || c == u'-' || c == u'_' || c == u'،' || c == u',' || c == u'.' || c == u'/' ||
         c == u'\\';
}

QString lengthMessage(qsizetype length, qsizetype minimum, qsizetype maximum, const QString& tooShort,
                      const QString& tooLong) {
  if (length < minimum) return appText(tooShort);
  if (length > maximum) return appText(tooLong);
  return {};
}

}  // namespace

const QStringList& governorateOptions() {
  static const QStringList options{
      QStringLiteral("بغداد"),   QStringLiteral("واسط"),       QStringLiteral("البصرة"),
      QStringLiteral("ذي قار"),  QStringLiteral("بابل"),       QStringLiteral("النجف"),
      QStringLiteral("كربلاء"),  QStringLiteral("الديوانية"),  QStringLiteral("المثنى"),
      QStringLiteral("ميسان"),   QStringLiteral("ديالى"),      QStringLiteral("صلاح الدين"),
      QStringLiteral("الأنبار"), QStringLiteral("نينوى"),      QStringLiteral("كركوك"),
      QStringLiteral("أربيل"),   QStringLiteral("السليمانية"), QStringLiteral("دهوك"),
  };
  return options;
}

QString normalizeIdentityText(const QString& text) {
  const QString lower = withAsciiDigits(text.trimmed().toLower());
  QString normalized;
  normalized.reserve(lower.size());
  for (QChar c : lower) {
    if (c == u'أ' || c == u'إ' || c == u'آ') {
      c = u'ا';
    } else if (c == u'ى') {
      c = u'ي';
    } else if (c == u'ة') {
      c = u'ه';
    }
    if (!isSeparator(c)) normalized += c;
  }
  return normalized;
}

QString normalizePhoneIdentity(const QString& phone) {
  QString digits;
  for (QChar c : normalizeIdentityText(phone)) {
    if (c >= u'0' && c <= u'9') digits += c;
  }
  if (digits.startsWith(QLatin1String("00964"))) digits.remove(0, 2);
  if (digits.startsWith(QLatin1String("964"))) digits.replace(0, 3, QStringLiteral("0"));
  return digits;
}

QString registrationNameValidator(const QString& value, const QString& label) {
  return lengthMessage(value.trimmed().size(), 2, 120,
                       QStringLiteral("يجب أن يتكون ") + label + QStringLiteral(" من حرفين على الأقل."),
                       QStringLiteral("يجب ألا يتجاوز ") + label + QStringLiteral(" 120 حرفاً."));
}

QString registrationPhoneValidator(const QString& value) {
  const QString text = value.trimmed();
  const qsizetype digits = normalizePhoneIdentity(text).size();
  if (text.size() < 6 || text.size() > 30 || digits < 7 || digits > 15) {
    return appText(QStringLiteral("أدخل رقم هاتف صحيحاً يتكون من 7 إلى 15 رقماً."));
  }
  return {};
}

QString registrationAddressValidator(const QString& value) {
  return lengthMessage(value.trimmed().size(), 3, 300,
                       QStringLiteral("يجب أن يتكون العنوان من 3 أحرف على الأقل."),
                       QStringLiteral("يجب ألا يتجاوز العنوان 300 حرف."));
}

QString accountCodeValidator(const QString& value) {
  return lengthMessage(value.trimmed().size(), 9, 128, QStringLiteral("يجب أن يتجاوز الرمز 8 أحرف أو أرقام"),
                       QStringLiteral("يجب ألا يتجاوز الرمز 128 حرفاً."));
}

QString accountCodeConfirmationValidator(const QString& value, const QString& accountCode) {
  const QString codeMessage = accountCodeValidator(value);
  if (!codeMessage.isEmpty()) return codeMessage;
  if (value.trimmed() != accountCode.trimmed()) return appText(QStringLiteral("رمز الحساب غير متطابق"));
  return {};
}

QCoro::Task<std::optional<geolocator::Position>> getCurrentPositionSafely(
    geolocator::Geolocator* geolocator) {
  using geolocator::LocationPermission;
  if (!geolocator) co_return std::nullopt;
  try {
    if (!co_await geolocator->isLocationServiceEnabled()) co_return std::nullopt;
    LocationPermission permission = co_await geolocator->checkPermission();
    if (permission == LocationPermission::Denied) permission = co_await geolocator->requestPermission();
    if (permission == LocationPermission::Denied || permission == LocationPermission::DeniedForever) {
      co_return std::nullopt;
    }
    co_return co_await geolocator->getCurrentPosition();
  } catch (const std::exception& error) {
    qDebug().noquote() << "no position:" << error.what();
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<Json>> findExistingPharmacyIdentity(QString pharmacyName, QString phone,
                                                              QString pharmacistName,
                                                              QString detailedAddress) {
  Json profile = Json::object();
  profile["pharmacyName"] = pharmacyName.trimmed().toStdString();
  profile["phone"] = phone.trimmed().toStdString();
  profile["pharmacistName"] = pharmacistName.trimmed().toStdString();
  profile["detailedAddress"] = detailedAddress.trimmed().toStdString();
  Json data = Json::object();
  data["role"] = "pharmacist";
  data["profile"] = std::move(profile);
  Json answer = co_await callVantorFunction(QStringLiteral("checkExistingIdentity"), std::move(data));
  const auto exists = answer.find("exists");
  if (exists == answer.end() || *exists != Json(true)) co_return std::nullopt;
  const auto suspended = answer.find("suspended");
  const bool isSuspended = suspended != answer.end() && *suspended == Json(true);
  answer["account_status"] = isSuspended ? "suspended" : "active";
  co_return answer;
}

}  // namespace vantor
