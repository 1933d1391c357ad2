#include "core/welcome/welcome_screen_state.h"

#include <QDebug>

#include "core/app_translations.h"
#include "core/contact/contact_card_dialog_state.h"
#include "core/routes.h"
#include "core/session/session_restore.h"
#include "core/vantor_app.h"
#include "ui/local_store.h"

namespace vantor {

// The welcome screen picks its own four texts by its own language code.
QString WelcomeScreenState::title() const { return QStringLiteral("Vantor"); }

QString WelcomeScreenState::subtitle() const {
  return kurdish()
             ? QStringLiteral(
                   "بۆ وەرگرتنی داواکارییە نوێکانی دەرمان و ڕاوێژکارییەکان، بچۆ ژوورەوە و دەست بە کاتی کار "
                   "بکە.")
             : QStringLiteral(
                   "سجّل الدخول إلى صيدليتك وابدأ وقت الدوام لاستقبال طلبات العلاج والاستشارات الجديدة.");
}

QString WelcomeScreenState::cardHeading() const {
  return kurdish() ? QStringLiteral("هەژماری دەرمانخانەت بەڕێوەببە") : QStringLiteral("إدارة حساب الصيدلية");
}

QString WelcomeScreenState::pharmacistButton() const {
  return kurdish() ? QStringLiteral("من دەرمانسازم / دەرمانخانەم هەیە")
                   : QStringLiteral("أنا صيدلاني / أمتلك صيدلية");
}

void WelcomeScreenState::start() {
  const QString stored = services().store->getString(kLanguageKey).value_or(QStringLiteral("ar"));
  const QString code = stored == QLatin1String("ku") ? stored : QStringLiteral("ar");
  if (code == languageCode_) return;
  languageCode_ = code;
  emit languageCodeChanged();
}

void WelcomeScreenState::setLanguage(const QString& code) {
  if (code == languageCode_) return;
  launch(changeLanguage(code));
}

QCoro::Task<> WelcomeScreenState::changeLanguage(QString code) {
  // The language changes for this run even when the disk does not take it: the screen follows
  // the rest of the program, and a bar says that the next start will not have it.
  const bool kept = co_await guarded(VantorApp::setLanguageCode(code));
  languageCode_ = code;
  emit languageCodeChanged();
  if (!kept) showMessage(MessageBars::Kind::Notice, appText(languageNotKeptMessage()), kNoticeDuration);
}

QString WelcomeScreenState::languageNotKeptMessage() {
  return QStringLiteral("تعذر حفظ اللغة المختارة على هذا الجهاز، وستعود اللغة السابقة عند التشغيل القادم.");
}

void WelcomeScreenState::openPharmacistAuth() { kit().navigation()->open(routes::pharmacistAuth()); }

void WelcomeScreenState::showContactCard() { launch(openContactCard()); }

QCoro::Task<> WelcomeScreenState::openContactCard() {
  co_await guarded(kit().dialogs()->open(this, ContactCardDialogState::dialog()));
}

void WelcomeScreenState::showPendingAuthenticationNotice() {
  const std::optional<QString> notice = takePendingAuthenticationNotice();
  if (notice && !notice->isEmpty()) showMessage(MessageBars::Kind::Notice, appText(*notice), kNoticeDuration);
}

}  // namespace vantor
