// The sheet that offers a call or a WhatsApp chat with one phone number, from the bottom edge of
// the window, and what follows the user's choice there.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "core/notify/contact_links.h"

namespace vantor {

class Kit;
struct Services;

// The sheet's view.
QUrl phoneContactSheetDialog();

// Shows the sheet over `owner`'s screen (it closes when `owner` goes) and, once the sheet has
// closed, places the call or opens the WhatsApp chat the user chose there. A number that is
// blank opens no sheet. A link the desktop cannot open is said in a bar. Completes when the
// sheet has closed and its action is done.
QCoro::Task<> showPhoneContactSheet(Kit& kit, QObject* owner, QString phone, QString title);

// The bar that says the desktop did not open a link (empty when it did, or nothing was asked).
QString phoneCallOutcomeMessage(LinkOutcome outcome);
QString whatsAppOutcomeMessage(LinkOutcome outcome);

// The services' URL launcher; one that opens nothing when the program has none.
url_launcher::UrlLauncher& urlLauncherOf(const Services& services);

}  // namespace vantor
