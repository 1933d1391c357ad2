#include "core/contact/contact_card_dialog_state.h"

#include <QDebug>

#include "core/contact/phone_contact_sheet.h"

namespace vantor {

QUrl ContactCardDialogState::dialog() {
  return QUrl(QStringLiteral("qrc:/Vantor/Account/contact/ContactCard.qml"));
}

void ContactCardDialogState::start() {
  card_ = new ContactCardState(urlLauncherOf(services()), this);
  emit cardChanged();
}

void ContactCardDialogState::openWhatsApp() { launch(openChat()); }

QCoro::Task<> ContactCardDialogState::openChat() {
  LinkOutcome outcome = LinkOutcome::notOpened;
  try {
    outcome = co_await guarded(card_->openWhatsApp());
  } catch (const url_launcher::UrlLauncherError& error) {
    qDebug().noquote() << "WhatsApp was not opened:" << error.what();
  }
  const QString message = whatsAppOutcomeMessage(outcome);
  if (!message.isEmpty()) showMessage(MessageBars::Kind::Failure, message);
}

void ContactCardDialogState::copyEmail() { showMessage(MessageBars::Kind::Plain, card_->copyEmail()); }

void ContactCardDialogState::openPhoneSheet() {
  launch(showPhoneContactSheet(kit(), this, card_->phoneNumber(), card_->phoneSheetTitle()));
}

}  // namespace vantor
