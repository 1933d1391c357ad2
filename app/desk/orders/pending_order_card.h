// One card of the selected orders list: what the card shows of its order and of the patient's
// private contact, worked out from the order as the last snapshot had it. The list's state makes
// one per order and keeps it while the order stays in the list; the actions themselves run in
// the list's state (pending_orders_screen_state.h).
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

class PendingOrderCard : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a card comes from its list")
  Q_PROPERTY(QString documentId READ documentId CONSTANT)
  Q_PROPERTY(QString orderId READ orderId NOTIFY orderChanged)
  Q_PROPERTY(QString status READ status NOTIFY orderChanged)
  Q_PROPERTY(bool deliveryMode READ deliveryMode NOTIFY orderChanged)
  Q_PROPERTY(bool outForDelivery READ outForDelivery NOTIFY orderChanged)
  Q_PROPERTY(bool cancellationRequested READ cancellationRequested NOTIFY orderChanged)
  Q_PROPERTY(QString prescriptionPath READ prescriptionPath NOTIFY orderChanged)
  // "لا يتوفر": only while the order waits to be dispensed.
  Q_PROPERTY(bool offersWithdrawal READ offersWithdrawal NOTIFY orderChanged)
  // "المريض لم يأتِ": outside delivery mode, unless the patient asked to cancel.
  Q_PROPERTY(bool offersNotCollected READ offersNotCollected NOTIFY orderChanged)
  // The green button runs (it waits for the patient's confirmation once out for delivery).
  Q_PROPERTY(bool dispensingEnabled READ dispensingEnabled NOTIFY stateChanged)
  // A write of this card's order is on its way: its buttons wait.
  Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
  // The texts composed here follow the language.
  Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY textsChanged)
  // "بانتظار تأكيد استلام المريض" under the title: out for delivery, no cancellation asked.
  Q_PROPERTY(bool showsWaitingLine READ showsWaitingLine NOTIFY orderChanged)
  Q_PROPERTY(QString dispensingLabel READ dispensingLabel NOTIFY textsChanged)
  Q_PROPERTY(QString headerSubMessage READ headerSubMessage NOTIFY textsChanged)
  Q_PROPERTY(QString dateLine READ dateLine NOTIFY textsChanged)
  Q_PROPERTY(ContactState contactState READ contactState NOTIFY contactChanged)
  Q_PROPERTY(QString contactName READ contactName NOTIFY textsChanged)
  Q_PROPERTY(QString contactAge READ contactAge NOTIFY textsChanged)
  Q_PROPERTY(QString contactPhone READ contactPhone NOTIFY textsChanged)
  Q_PROPERTY(QString contactGovernorate READ contactGovernorate NOTIFY textsChanged)
  Q_PROPERTY(QString contactAddress READ contactAddress NOTIFY textsChanged)
  Q_PROPERTY(QString contactDeliveryNote READ contactDeliveryNote NOTIFY textsChanged)

 public:
  enum class ContactState { Loading, Failed, Loaded };
  Q_ENUM(ContactState)

  explicit PendingOrderCard(const firestore::DocumentSnapshot& order, QObject* parent = nullptr);

  // The order changed in the database.
  void update(const firestore::DocumentSnapshot& order);

  const OrderDocument& order() const { return order_; }
  QString documentId() const { return order_.documentId; }
  QString orderId() const { return order_.orderId; }
  QString status() const { return order_.status; }
  bool deliveryMode() const { return order_.isInDeliveryMode(); }
  bool outForDelivery() const { return order_.isOutForDelivery(); }
  bool cancellationRequested() const { return order_.isCancellationRequested(); }
  QString prescriptionPath() const { return order_.prescriptionPath; }
  bool offersWithdrawal() const { return !outForDelivery() && !cancellationRequested(); }
  bool offersNotCollected() const { return !deliveryMode() && !cancellationRequested(); }
  bool dispensingEnabled() const { return !outForDelivery() && !cancellationRequested() && !busy_; }

  // A write for this order begins; it ends with writeFailed(), or with writeDone() once the
  // database took it, after which the card stays busy until the order's status moves on.
  bool busy() const { return busy_; }
  void beginWrite();
  void writeFailed();
  void writeDone();

  QString headerTitle() const;
  bool showsWaitingLine() const { return outForDelivery() && !cancellationRequested(); }
  QString dispensingLabel() const;
  QString headerSubMessage() const;
  QString dateLine() const;

  ContactState contactState() const { return contactState_; }
  const std::optional<OrderPrivateContact>& contact() const { return contact_; }
  // True the first time only: the contact is to be read.
  bool takeContactRequest() { return !std::exchange(contactRequested_, true); }
  void setContact(const OrderPrivateContact& contact);
  void setContactFailed();
  QString contactName() const;
  QString contactAge() const;
  QString contactPhone() const;
  QString contactGovernorate() const;
  QString contactAddress() const;
  // Empty when the patient left no note (then the line does not show).
  QString contactDeliveryNote() const;

 signals:
  void orderChanged();
  void stateChanged();
  void textsChanged();
  void contactChanged();

 private:
  void setBusy(bool busy);

  OrderDocument order_;
  bool busy_ = false;
  // The status the order had when a write that the database took began; the card waits for the
  // order to leave it.
  std::optional<QString> awaitingChangeFrom_;
  QString statusAtWrite_;
  bool contactRequested_ = false;
  ContactState contactState_ = ContactState::Loading;
  std::optional<OrderPrivateContact> contact_;
};

}  // namespace vantor
