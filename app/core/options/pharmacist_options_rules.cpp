#include "core/options/pharmacist_options_rules.h"

#include <QCoreApplication>
#include <QStringList>

#include "core/app_translations.h"
#include "core/text_utils.h"
#include "vantor/build_settings.h"

namespace vantor {

namespace {

// The digits of a phone identity in the national form: Arabic-Indic and extended Arabic-Indic
// digits count as their ASCII digits, everything else goes; "00964" and "964" in front become
// the national leading 0.
QString nationalPhoneDigits(const QString& text) {
  QString digits;
  for (const QChar c : withAsciiDigits(text)) {
    if (c >= u'0' && c <= u'9') digits += c;
  }
  if (digits.startsWith(QLatin1String("00964"))) digits.remove(0, 2);
  if (digits.startsWith(QLatin1String("964"))) digits.replace(0, 3, QStringLiteral("0"));
  return digits;
}

}  // namespace

bool isBooleanTrue(const QVariant& value) {
  return value.metaType() == QMetaType::fromType<bool>() && value.toBool();
}

QString phoneEntryProblem(const QString& entry) {
  const QString phone = entry.trimmed();
  const qsizetype digits = nationalPhoneDigits(phone).size();
  if (phone.size() < 6 || phone.size() > 30 || digits < 7 || digits > 15)
    return appText(QStringLiteral("أدخل رقم هاتف صحيحاً يتكون من 7 إلى 15 رقماً."));
  return {};
}

QString accountCodeEntryProblem(const QString& code, const QString& confirmation) {
  const QString trimmed = code.trimmed();
  if (trimmed.size() < 9 || trimmed.size() > 128)
    return appText(QStringLiteral("يجب أن يتكون الرمز من 9 إلى 128 حرفاً أو رقماً."));
  if (trimmed != confirmation.trimmed()) return appText(QStringLiteral("الرمزان غير متطابقين."));
  return {};
}

QVariantMap optionsResultMap(const QVariantMap& profile, bool deviceIsOnDuty) {
  QVariantMap result = profile;
  result.insert(kDeviceIsOnDutyKey, deviceIsOnDuty);
  return result;
}

QString aboutAppText(const QString& version) {
  const QStringList paragraphs = {
      QStringLiteral("عن Vantor"),
      QStringLiteral(
          "Vantor تطبيق يساعد المستخدم في البحث عن الدواء أو الوصفة الطبية لدى الصيدليات المتاحة، "
          "وفقاً للمحافظة والموقع، ويعرض ردود الصيدليات بصورة منظمة لتسهيل اختيار الصيدلية المناسبة."),
      QStringLiteral(
          "يعمل التطبيق كوسيط تقني للبحث والتواصل بين المريض والصيدليات. ويعتمد توافر الدواء وخدمة "
          "التوصيل على رد الصيدلية وإمكاناتها."),
      // The version reads left to right inside the right-to-left paragraph ("1.0.23+44").
      QStringLiteral("الإصدار") + QStringLiteral(": ") + QChar(0x202A) + version + QChar(0x202C),
      QString::fromUtf8(settings::kLegalCopyright),
      QStringLiteral("Vantor"),
      QString::fromUtf8(settings::kAboutCreditLine),
  };
  QStringList shown;
  for (const QString& paragraph : paragraphs) shown << appText(paragraph);
  return shown.join(QStringLiteral("\n\n"));
}

QString programVersion() {
  const QString stated = QCoreApplication::applicationVersion();
  return stated.isEmpty() ? QString::fromUtf8(settings::kVersionText) : stated;
}

}  // namespace vantor
