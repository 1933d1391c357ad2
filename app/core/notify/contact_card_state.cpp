#include "core/notify/contact_card_state.h"

#include <QClipboard>
#include <QGuiApplication>

#include "core/app_translations.h"
#include "core/vantor_app.h"

namespace vantor {

ContactCardState::ContactCardState(url_launcher::UrlLauncher& launcher, QObject* parent)
    : QObject(parent), launcher_(launcher) {
  connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, this, &ContactCardState::textsChanged);
}

QString ContactCardState::title() const { return appText(QStringLiteral("تواصل مع الإدارة")); }
QString ContactCardState::subtitle() const { return appText(QStringLiteral("للتواصل والدعم")); }
QString ContactCardState::administratorLine() const {
  return appText(QStringLiteral("الإدارة: ") + QString::fromUtf8(settings::supportContactName));
}
QString ContactCardState::phoneNumber() const { return QString::fromUtf8(settings::supportPhoneNumber); }
QString ContactCardState::emailAddress() const { return QString::fromUtf8(settings::supportEmailAddress); }
QString ContactCardState::openWhatsAppTooltip() const { return appText(QStringLiteral("فتح واتساب")); }
QString ContactCardState::copyEmailTooltip() const {
  return appText(QStringLiteral("نسخ البريد الإلكتروني"));
}
QString ContactCardState::closeLabel() const { return appText(QStringLiteral("إغلاق")); }
QString ContactCardState::phoneSheetTitle() const { return QStringLiteral("تواصل"); }

QCoro::Task<LinkOutcome> ContactCardState::openWhatsApp() {
  return openWhatsAppNumber(launcher_, phoneNumber());
}

QString ContactCardState::copyEmail() {
  QGuiApplication::clipboard()->setText(emailAddress());
  return appText(QStringLiteral("تم نسخ البريد الإلكتروني"));
}

bool PhoneContactSheetState::opensFor(const QString& phone) { return !phone.trimmed().isEmpty(); }

PhoneContactSheetState::PhoneContactSheetState(url_launcher::UrlLauncher& launcher, QString phone,
                                               QString title, QObject* parent)
    : QObject(parent), launcher_(launcher), phone_(std::move(phone)), title_(std::move(title)) {
  connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, this,
          &PhoneContactSheetState::textsChanged);
}

QString PhoneContactSheetState::title() const { return appText(title_); }
QString PhoneContactSheetState::callLabel() const { return appText(QStringLiteral("اتصال")); }
QString PhoneContactSheetState::openWhatsAppLabel() const { return appText(QStringLiteral("فتح واتساب")); }

QCoro::Task<LinkOutcome> PhoneContactSheetState::call() { return callPhoneNumber(launcher_, phone_); }
QCoro::Task<LinkOutcome> PhoneContactSheetState::openWhatsApp() {
  return openWhatsAppNumber(launcher_, phone_);
}

}  // namespace vantor
