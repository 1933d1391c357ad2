// One card of the archive: the outcome of a finished order and the patient's name, phone and
// address from the private contact, which is read once while the archive is shown.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

#include "desk/records/order_document.h"
#include "desk/records/order_private_contact.h"
#include "vantor/firestore/firestore.h"

namespace vantor {

// The label of a finished order's outcome ("تم صرف العلاج", ...), not yet through appText.
QString completedOrderOutcome(const QString& status);

class CompletedOrderCard : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a card comes from its list")
  Q_PROPERTY(QString documentId READ documentId CONSTANT)
  Q_PROPERTY(QString status READ status NOTIFY orderChanged)
  // The patient cancelled: the card is tinted red.
  Q_PROPERTY(bool canceled READ canceled NOTIFY orderChanged)
  // Cancelled or not collected: a red badge with a cross and a red outcome.
  Q_PROPERTY(bool unsuccessful READ unsuccessful NOTIFY orderChanged)
  // The green delivery chip (never beside the cancellation chip).
  Q_PROPERTY(bool showsDeliveryChip READ showsDeliveryChip NOTIFY orderChanged)
  Q_PROPERTY(QString outcome READ outcome NOTIFY textsChanged)
  Q_PROPERTY(ContactState contactState READ contactState NOTIFY contactChanged)
  Q_PROPERTY(QString title READ title NOTIFY textsChanged)
  // Phone and address on two lines, once the contact is there.
  Q_PROPERTY(QString contactLines READ contactLines NOTIFY textsChanged)

 public:
  enum class ContactState { Loading, Failed, Loaded };
  Q_ENUM(ContactState)

  explicit CompletedOrderCard(const firestore::DocumentSnapshot& order, QObject* parent = nullptr);
  void update(const firestore::DocumentSnapshot& order);

  const OrderDocument& order() const { return order_; }
  QString documentId() const { return order_.documentId; }
  QString status() const { return order_.status; }
  bool canceled() const { return order_.isCanceledByPatient(); }
  bool unsuccessful() const { return canceled() || order_.isNoShow(); }
  bool showsDeliveryChip() const { return !canceled() && order_.isInDeliveryMode(); }
  QString outcome() const;

  ContactState contactState() const { return contactState_; }
  const std::optional<OrderPrivateContact>& contact() const { return contact_; }
  // True the first time only: the contact is to be read.
  bool takeContactRequest() { return !std::exchange(contactRequested_, true); }
  void setContact(const OrderPrivateContact& contact);
  void setContactFailed();
  QString title() const;
  QString contactLines() const;

 signals:
  void orderChanged();
  void textsChanged();
  void contactChanged();

 private:
  OrderDocument order_;
  bool contactRequested_ = false;
  ContactState contactState_ = ContactState::Loading;
  std::optional<OrderPrivateContact> contact_;
};

}  // namespace vantor
