// The service's contact card: the administration's name, phone number and e-mail address, with
// a WhatsApp chat, a copy of the address and the phone sheet.
#pragma once

#include <QUrl>

#include "core/notify/contact_card_state.h"
#include "ui/screen_state.h"

namespace vantor {

class ContactCardDialogState : public ScreenState {
  Q_OBJECT
  QML_ELEMENT
  // The card's contact data and composed texts; there once the state has started.
  Q_PROPERTY(vantor::ContactCardState* card READ card NOTIFY cardChanged)

 public:
  using ScreenState::ScreenState;

  ContactCardState* card() const { return card_; }

  // The phone row's chat icon; the card stays open.
  Q_INVOKABLE void openWhatsApp();
  // The e-mail row's copy icon: the address on the clipboard, and a bar that says so.
  Q_INVOKABLE void copyEmail();
  // A tap on the phone row: the phone sheet over the card.
  Q_INVOKABLE void openPhoneSheet();

  // The card's view, which a screen opens as a dialog.
  static QUrl dialog();

 signals:
  void cardChanged();

 protected:
  void start() override;

 private:
  QCoro::Task<> openChat();

  ContactCardState* card_ = nullptr;
};

}  // namespace vantor
