// One request of the feed as its card shows it: the patient's lines, whether the pharmacist has
// opened it, whether this pharmacy answered it or is sending something for it, and whether the
// card is expanded. The feed's list keeps one per request for as long as the request stays in
// the feed; the card's own state (expanded) goes with it.
//
// Texts that patients or the backend wrote are handed over isolated (text_utils.h); the card's
// view shows them as plain text.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "vantor/firestore/firestore.h"

namespace vantor {

class RequestCard : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  // The request's document identifier: every action on the card names the request by it.
  Q_PROPERTY(QString documentId READ documentId CONSTANT)
  Q_PROPERTY(bool isNew READ isNew NOTIFY stateChanged)
  Q_PROPERTY(bool answered READ answered NOTIFY stateChanged)
  Q_PROPERTY(bool sending READ sending NOTIFY stateChanged)
  Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)
  // The three reply buttons; "not available" (hide or withdraw) only waits for what is sending.
  Q_PROPERTY(bool canReply READ canReply NOTIFY stateChanged)
  Q_PROPERTY(bool canDecline READ canDecline NOTIFY stateChanged)
  // The lines under the heading: stored values, isolated, or the program's own default.
  Q_PROPERTY(QString governorate READ governorate NOTIFY textsChanged)
  Q_PROPERTY(QString patientName READ patientName NOTIFY textsChanged)
  Q_PROPERTY(QString patientAddress READ patientAddress NOTIFY textsChanged)
  // The delivery notice of an expanded card; empty when the card shows none.
  Q_PROPERTY(QString deliveryNotice READ deliveryNotice NOTIFY textsChanged)
  Q_PROPERTY(QString prescriptionPath READ prescriptionPath NOTIFY textsChanged)
  Q_PROPERTY(bool hasPrescription READ hasPrescription NOTIFY textsChanged)

 public:
  RequestCard(const firestore::DocumentSnapshot& document, QString pharmacistId, QObject* parent = nullptr);

  QString documentId() const { return documentId_; }
  bool isNew() const { return !viewed_; }
  bool answered() const { return respondedHere_ || respondedOnServer_; }
  bool sending() const { return sending_; }
  bool expanded() const { return expanded_; }
  bool canReply() const { return !answered() && !sending_; }
  bool canDecline() const { return !sending_; }
  QString governorate() const;
  QString patientName() const;
  QString patientAddress() const;
  QString deliveryNotice() const;
  QString prescriptionPath() const;
  bool hasPrescription() const { return !prescriptionPath().isEmpty(); }

  // The request changed at the backend.
  void setDocument(const firestore::DocumentSnapshot& document);
  // What the feed knows of the request on this device.
  void setViewed(bool viewed);
  void setRespondedHere(bool responded);
  void setSending(bool sending);
  // Whether the pharmacy delivers (the profile's `has_delivery`): decides the delivery notice.
  void setPharmacyDelivers(bool delivers);

  void setExpanded(bool expanded);
  // The full prescription image was closed: the card folds up.
  Q_INVOKABLE void collapse() { setExpanded(false); }

  // The language changed: the default texts read again.
  void retranslate() { emit textsChanged(); }

 signals:
  void stateChanged();
  void expandedChanged();
  void textsChanged();

 private:
  template <typename Change>
  void changeState(Change change);

  QString documentId_;
  QString pharmacistId_;
  QVariantMap data_;
  bool respondedOnServer_ = false;
  bool respondedHere_ = false;
  bool viewed_ = false;
  bool sending_ = false;
  bool expanded_ = false;
  bool pharmacyDelivers_ = false;
};

}  // namespace vantor
