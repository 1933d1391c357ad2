// What the service's contact card and the phone contact sheet show and do; their views lay the
// texts out and call the actions. Texts pass through appText and change with the language.
#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/notify/contact_links.h"

namespace vantor {

// The contact card: the administration's name, phone number and e-mail address.
class ContactCardState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY textsChanged)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY textsChanged)
  Q_PROPERTY(QString administratorLine READ administratorLine NOTIFY textsChanged)
  Q_PROPERTY(QString phoneNumber READ phoneNumber CONSTANT)
  Q_PROPERTY(QString emailAddress READ emailAddress CONSTANT)
  Q_PROPERTY(QString openWhatsAppTooltip READ openWhatsAppTooltip NOTIFY textsChanged)
  Q_PROPERTY(QString copyEmailTooltip READ copyEmailTooltip NOTIFY textsChanged)
  Q_PROPERTY(QString closeLabel READ closeLabel NOTIFY textsChanged)
  Q_PROPERTY(QString phoneSheetTitle READ phoneSheetTitle CONSTANT)

 public:
  explicit ContactCardState(url_launcher::UrlLauncher& launcher, QObject* parent = nullptr);

  QString title() const;              // "تواصل مع الإدارة"
  QString subtitle() const;           // "للتواصل والدعم", muted and semi-bold
  QString administratorLine() const;  // "الإدارة:", a blank and the administrator's name
  QString phoneNumber() const;        // selectable; a tap opens the phone sheet
  QString emailAddress() const;       // selectable
  QString openWhatsAppTooltip() const;
  QString copyEmailTooltip() const;
  QString closeLabel() const;
  // The title to open the phone sheet with; the sheet translates it.
  QString phoneSheetTitle() const;

  // The phone row's chat icon: a WhatsApp chat with the administration; the card stays open.
  QCoro::Task<LinkOutcome> openWhatsApp();
  // The e-mail row's copy icon: puts the address on the clipboard and gives the text of the
  // message bar to show.
  QString copyEmail();

 signals:
  void textsChanged();

 private:
  url_launcher::UrlLauncher& launcher_;
};

// The sheet that offers a call or a WhatsApp chat with one number.
class PhoneContactSheetState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY textsChanged)
  Q_PROPERTY(QString number READ number CONSTANT)
  Q_PROPERTY(QString callLabel READ callLabel NOTIFY textsChanged)
  Q_PROPERTY(QString openWhatsAppLabel READ openWhatsAppLabel NOTIFY textsChanged)

 public:
  // Whether the sheet opens for this number at all: not when it is empty after trimming.
  static bool opensFor(const QString& phone);

  PhoneContactSheetState(url_launcher::UrlLauncher& launcher, QString phone, QString title,
                         QObject* parent = nullptr);

  QString title() const;
  QString number() const { return phone_; }
  QString callLabel() const;          // "اتصال", the filled button
  QString openWhatsAppLabel() const;  // "فتح واتساب", the outlined button

  // Each button closes the sheet first and then calls its action. A call the launcher cannot
  // place comes back as LinkOutcome::notOpened, for the view to say so.
  QCoro::Task<LinkOutcome> call();
  QCoro::Task<LinkOutcome> openWhatsApp();

 signals:
  void textsChanged();

 private:
  url_launcher::UrlLauncher& launcher_;
  QString phone_;
  QString title_;
};

}  // namespace vantor
