#include "core/welcome_screen_state.h"

#include <QDebug>
#include <QPointer>

#include "core/app_translations.h"
#include "ui/local_store.h"
#include "core/session.h"
#include "core/vantor_app.h"

namespace vantor {

WelcomeScreenState::WelcomeScreenState(QObject* parent) : QObject(parent) {
  connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, this, &WelcomeScreenState::textsChanged);
}

// The welcome screen picks its own four texts by its own language code.
QString WelcomeScreenState::title() const { return QStringLiteral("Vantor"); }

QString WelcomeScreenState::subtitle() const {
  return kurdish() ? QStringLiteral("بۆ وەرگرتنی داواکارییە نوێکانی دەرمان و ڕاوێژکارییەکان، بچۆ ژوورەوە و دەست بە کاتی کار بکە.")
                   : QStringLiteral("سجّل الدخول إلى صيدليتك وابدأ وقت الدوام لاستقبال طلبات العلاج والاستشارات الجديدة.");
}

QString WelcomeScreenState::cardHeading() const {
  return kurdish() ? QStringLiteral("هەژماری دەرمانخانەت بەڕێوەببە") : QStringLiteral("إدارة حساب الصيدلية");
}

QString WelcomeScreenState::pharmacistButton() const {
  return kurdish() ? QStringLiteral("من دەرمانسازم / دەرمانخانەم هەیە") : QStringLiteral("أنا صيدلاني / أمتلك صيدلية");
}

QString WelcomeScreenState::arabicLabel() const { return appText(QStringLiteral("العربية")); }
QString WelcomeScreenState::kurdishLabel() const { return appText(QStringLiteral("کوردی")); }
QString WelcomeScreenState::contactLabel() const { return appText(QStringLiteral("تواصل")); }
QString WelcomeScreenState::comingLaterText() const {
  return kurdish() ? QStringLiteral("ئەم بەشە لە وەشانێکی داهاتوودا بەردەست دەبێت.")
                   : QStringLiteral("هذا القسم متاح في إصدار لاحق.");
}

QString WelcomeScreenState::closeLabel() const { return appText(QStringLiteral("إغلاق")); }

void WelcomeScreenState::componentComplete() { loadLanguage(); }

void WelcomeScreenState::loadLanguage() {
  const QString stored = LocalStore::instance().getString(kLanguageKey).value_or(QStringLiteral("ar"));
  const QString code = stored == QLatin1String("ku") ? stored : QStringLiteral("ar");
  if (code == languageCode_) return;
  languageCode_ = code;
  emit languageCodeChanged();
}

void WelcomeScreenState::setLanguage(const QString& code) {
  if (code == languageCode_) return;
  changeLanguage(code);
}

QCoro::Task<> WelcomeScreenState::changeLanguage(QString code) {
  QPointer<WelcomeScreenState> self(this);
  try {
    co_await VantorApp::setLanguageCode(code);
  } catch (const std::exception& error) {
    // The process-wide language has changed already; only the screen's own texts stay.
    qDebug().noquote() << "language not stored:" << error.what();
    co_return;
  }
  if (!self) co_return;
  languageCode_ = code;
  emit languageCodeChanged();
}

void WelcomeScreenState::showPendingAuthenticationNotice() {
  const std::optional<QString> notice = takePendingAuthenticationNotice();
  if (notice && !notice->isEmpty()) emit noticeRequested(appText(*notice), 7);
}

}  // namespace vantor
