// The pharmacy's archive: the orders selected for it that reached a final status and that it
// has not cleared. A tap opens an order's details (completed_order_details.h); the app bar's
// button clears the whole archive for this pharmacy (the orders stay, hidden for it).
//
// Clearing writes only the orders not yet hidden, in batches the database accepts (at most
// 500 writes each), one after the other; it reports success only when every batch was taken,
// and the failure otherwise (the batches already taken stay: a second clearing does the rest).
#pragma once

#include <QAbstractItemModel>
#include <QString>

#include "completed_order_card.h"
#include "completed_order_details.h"
#include "ui/backoff.h"
#include "ui/document_list_model.h"
#include "ui/live_query.h"
#include "ui/screen_state.h"

namespace vantor {

class CompletedOrdersScreenState : public ScreenState {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString pharmacistId READ pharmacistId WRITE setPharmacistId NOTIFY pharmacistIdChanged)
  Q_PROPERTY(QAbstractItemModel* orders READ orders CONSTANT)
  Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
  // The list is not current: its stream is down or stalled (what it showed last stays).
  Q_PROPERTY(bool stale READ stale NOTIFY staleChanged)
  Q_PROPERTY(bool clearing READ clearing NOTIFY clearingChanged)

 public:
  explicit CompletedOrdersScreenState(QObject* parent = nullptr);

  QString pharmacistId() const { return pharmacistId_; }
  void setPharmacistId(const QString& id);
  QAbstractItemModel* orders() { return &model_; }
  DocumentListModel& model() { return model_; }
  LiveQuery& query() { return query_; }
  bool loaded() const { return query_.loaded(); }
  bool stale() const { return query_.stale(); }
  bool clearing() const { return clearing_; }

  CompletedOrderCard* card(const QString& documentId) const;

  // The view built the order's card: its contact is read, once while the screen is shown.
  Q_INVOKABLE void cardShown(const QString& documentId);

  // Opens the order's details and returns at once; the details object, or null when the order
  // is not in the list.
  Q_INVOKABLE vantor::CompletedOrderDetails* showDetails(const QString& documentId);
  // The app bar's button: asks, then clears the archive.
  Q_INVOKABLE void clearArchive();

  // The details dialog's component.
  static QUrl detailsDialog();

  // The pauses before a contact that could not be read is read again (tests shorten them).
  void setContactRetry(Backoff retry) { contactRetry_ = retry; }

 signals:
  void pharmacistIdChanged();
  void loadedChanged();
  void staleChanged();
  void clearingChanged();

 protected:
  void start() override;

 private:
  QCoro::Task<> loadContact(QString documentId);
  QCoro::Task<> readContact(QString documentId);
  QCoro::Task<> keepDetailsOpen(CompletedOrderDetails* details);
  QCoro::Task<> clear();
  void setClearing(bool clearing);

  QString pharmacistId_;
  LiveQuery query_;
  DocumentListModel model_;
  bool clearing_ = false;
  Backoff contactRetry_ = kPrivateContactRetry;
};

}  // namespace vantor
