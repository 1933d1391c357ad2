// The details of a finished order, shown in a dialog from the archive: the patient's contact,
// the pharmacy's note, the date of the operation, the delivery mark and the prescription image,
// and, for an order the patient did not collect, recording it as dispensed after all.
//
// The details show the order as its card had it when tapped; they do not follow later changes.
// The dialog belongs to this object: it closes when the object goes, which the archive does
// once the order was recorded as dispensed.
#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

#include "desk/records/order_document.h"
#include "desk/records/order_private_contact.h"
#include "ui/backoff.h"
#include "ui/screen_state.h"

namespace vantor {

class CompletedOrderDetails : public ScreenState {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("details come from the archive")
  Q_PROPERTY(QString documentId READ documentId CONSTANT)
  Q_PROPERTY(QString prescriptionPath READ prescriptionPath CONSTANT)
  Q_PROPERTY(bool deliveryMode READ deliveryMode CONSTANT)
  // Only a not-collected order can still be recorded as dispensed.
  Q_PROPERTY(bool canRecordDispensed READ canRecordDispensed CONSTANT)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(ContactState contactState READ contactState NOTIFY contactChanged)
  Q_PROPERTY(QStringList contactLines READ contactLines NOTIFY textsChanged)
  Q_PROPERTY(QString statusLine READ statusLine NOTIFY textsChanged)
  Q_PROPERTY(QString dateLine READ dateLine NOTIFY textsChanged)

 public:
  enum class ContactState { Loading, Failed, Loaded };
  Q_ENUM(ContactState)

  // `contact` is the card's, when it has read it already.
  CompletedOrderDetails(OrderDocument order, std::optional<OrderPrivateContact> contact,
                        QObject* parent = nullptr);

  const OrderDocument& order() const { return order_; }
  QString documentId() const { return order_.documentId; }
  QString prescriptionPath() const { return order_.prescriptionPath; }
  bool deliveryMode() const { return order_.isInDeliveryMode(); }
  bool canRecordDispensed() const { return order_.isNoShow(); }
  bool busy() const { return busy_; }

  ContactState contactState() const { return contactState_; }
  // Name, phone and address, and the delivery note when there is one.
  QStringList contactLines() const;
  QString statusLine() const;
  QString dateLine() const;

  // "تم صرف العلاج": records the not-collected order as dispensed; `recorded` follows.
  Q_INVOKABLE void recordDispensed();

  void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
  // A contact that could not be read is read again after these pauses while the details show.
  void setContactRetry(Backoff retry) { contactRetry_ = retry; }

 signals:
  void busyChanged();
  void contactChanged();
  void textsChanged();
  // The contact was read (for the card to keep).
  void contactLoaded(const vantor::OrderPrivateContact& contact);
  // The order is now dispensed: the dialog is done.
  void recorded();

 protected:
  void start() override;

 private:
  QCoro::Task<> loadContact();
  QCoro::Task<> readContact();
  QCoro::Task<> dispense();

  OrderDocument order_;
  std::optional<OrderPrivateContact> contact_;
  ContactState contactState_ = ContactState::Loading;
  bool busy_ = false;
  std::function<QDateTime()> clock_;
  Backoff contactRetry_ = kPrivateContactRetry;
};

}  // namespace vantor
