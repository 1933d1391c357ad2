// Links that leave the program for the system's handlers: WhatsApp chats, phone calls and the
// service's privacy-policy page, and the phone-number forms they need.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "vantor/build_settings.h"
#include "vantor/url_launcher/url_launcher.h"

namespace vantor {

// What came of a request to open a link.
enum class LinkOutcome {
  opened,         // a handler took the link
  nothingToOpen,  // the number has no digits: nothing was asked of the launcher
  notOpened,      // the launcher answered that it cannot open the link
};

// The digits of a phone text, Arabic-Indic and extended Arabic-Indic digits as ASCII digits.
// Everything else goes, except "+" when not `forWhatsApp`.
QString normalizePhoneDigits(const QString& phone, bool forWhatsApp = false);

// An Iraqi number in international form without "+": a local number's leading 0 becomes 964,
// and the international prefix 00 before 964 is dropped. Numbers already starting with 964, and
// a lone 0, stay as they are.
QString normalizeIraqiPhoneForWhatsApp(const QString& phone);

// Opens a WhatsApp chat with the number, with `message` written in (the app when it is there,
// else WhatsApp's web chat). When the app cannot be asked or opened, the web chat is tried once
// more; a failure of that last try (url_launcher::UrlLauncherError) reaches the caller.
QCoro::Task<LinkOutcome> openWhatsAppMessage(url_launcher::UrlLauncher& launcher, QString phone,
                                             QString message);
// The same with the number alone.
QCoro::Task<LinkOutcome> openWhatsAppNumber(url_launcher::UrlLauncher& launcher, QString phone);

// Opens a phone call (`tel:`) to the number; a leading "+" is kept. A failure of the launcher
// reaches the caller.
QCoro::Task<LinkOutcome> callPhoneNumber(url_launcher::UrlLauncher& launcher, QString phone);

enum class PrivacyPolicyLinkOutcome {
  opened,
  notAdded,    // the build has no privacy-policy address
  cannotOpen,  // not an address with a scheme, or the launcher cannot open it
};

// Opens the privacy-policy page. A failure of the launcher reaches the caller.
QCoro::Task<PrivacyPolicyLinkOutcome> openPrivacyPolicyLink(
    url_launcher::UrlLauncher& launcher,
    QString privacyPolicyUrl = QString::fromUtf8(settings::privacyPolicyUrl));

// The message bar for an outcome (default look and duration), through appText; empty when the
// page opened.
QString privacyPolicyLinkMessage(PrivacyPolicyLinkOutcome outcome);

}  // namespace vantor
