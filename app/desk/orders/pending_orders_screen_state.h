// The orders that patients selected this pharmacy for and that are still open: waiting to be
// dispensed, out with the courier until the patient confirms receipt, or with the patient's
// request to cancel the delivery. Each order is a card (pending_order_card.h) with the patient's
// private contact, read once while the screen is shown (and again, after a growing pause, while a
// read that failed leaves the card without it), and the actions that move the order on.
//
// Every write goes to the document that the list's snapshot named. A card's buttons wait while
// a write of its order is on its way and until the list shows the order's new status, so a
// second press cannot repeat a hand-over to the courier (which would reset the patient's
// delivery notice).
#pragma once

#include <QAbstractItemModel>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <functional>

#include "order_write_failures.h"
#include "pending_order_card.h"
#include "ui/backoff.h"
#include "ui/document_list_model.h"
#include "ui/live_query.h"
#include "ui/screen_state.h"

namespace vantor {

// The WhatsApp text of a treatment recommendation, in the language in force ("ku" gives the
// Kurdish lines); `pharmacyName` is the profile's `pharmacy_name`.
QString treatmentRecommendationMessage(const QVariant& pharmacyName, const QString& languageCode);

class PendingOrdersScreenState : public ScreenState {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString pharmacistId READ pharmacistId WRITE setPharmacistId NOTIFY pharmacistIdChanged)
  Q_PROPERTY(QVariantMap profile READ profile WRITE setProfile NOTIFY profileChanged)
  Q_PROPERTY(QAbstractItemModel* orders READ orders CONSTANT)
  // The query has delivered a result (else the progress indicator). What it delivered last stays
  // listed while its stream is away.
  Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
  // The list is not current: its stream is down or stalled and is being opened again.
  Q_PROPERTY(bool stale READ stale NOTIFY staleChanged)

 public:
  explicit PendingOrdersScreenState(QObject* parent = nullptr);

  QString pharmacistId() const { return pharmacistId_; }
  void setPharmacistId(const QString& id);
  QVariantMap profile() const { return profile_; }
  void setProfile(const QVariantMap& profile);
  QAbstractItemModel* orders() { return &model_; }
  DocumentListModel& model() { return model_; }
  bool loaded() const { return query_.loaded(); }
  bool stale() const { return query_.stale(); }

  // The card of an order in the list; null when the order is not (or no longer) in it.
  PendingOrderCard* card(const QString& documentId) const;

  // The view built the order's card: its contact is read, once while the screen is shown.
  Q_INVOKABLE void cardShown(const QString& documentId);

  // "المريض لم يأتِ".
  Q_INVOKABLE void markNotCollected(const QString& documentId);
  // The green button: dispensed at the counter, or handed to the courier in delivery mode.
  Q_INVOKABLE void dispense(const QString& documentId);
  // "تأكيد إلغاء الطلب".
  Q_INVOKABLE void confirmCancellation(const QString& documentId);
  // "لا يتوفر": asks, then withdraws the pharmacy's reply.
  Q_INVOKABLE void withdrawResponse(const QString& documentId);
  // "توصية بخصوص العلاج": a WhatsApp message to the patient.
  Q_INVOKABLE void openTreatmentRecommendation(const QString& documentId);

  // The time written with each status change (tests set a clock).
  void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

  // The pauses before a contact that could not be read is read again (tests shorten them).
  void setContactRetry(Backoff retry) { contactRetry_ = retry; }

 signals:
  void pharmacistIdChanged();
  void profileChanged();
  void loadedChanged();
  void staleChanged();

 protected:
  void start() override;

 private:
  QCoro::Task<> loadContact(QString documentId);
  // The card's contact, read once while the screen is shown; none when the order is not in the
  // list. Throws the read's failure.
  QCoro::Task<std::optional<OrderPrivateContact>> contactOf(QString documentId);
  // One status write of a card's order, with the card busy meanwhile.
  QCoro::Task<> writeStatus(QString documentId, bool dispensing);
  QCoro::Task<> confirm(QString documentId);
  QCoro::Task<> withdraw(QString documentId);
  QCoro::Task<> recommend(QString documentId);
  QDateTime now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }
  // Whether the list still shows an order once `leaving` (empty: none) has left it. A card
  // action's bar is said to the list: when the action took the last order out of it, the list
  // has given way to its empty state and no bar is shown.
  bool listShown(const QString& leaving) const;

  QString pharmacistId_;
  QVariantMap profile_;
  LiveQuery query_;
  DocumentListModel model_;
  std::function<QDateTime()> clock_;
  Backoff contactRetry_ = kPrivateContactRetry;
};

}  // namespace vantor
