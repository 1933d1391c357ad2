// The indicators above the dashboard's request feed: how many patients are registered in the
// pharmacy's governorate, the buttons of the consultations, of the selected orders in progress
// and of the finished orders, each with its count and a badge while it holds something the
// pharmacist has not seen, and the alert when a patient of the governorate opens a new
// consultation (only on duty).
//
// Each list button remembers, per pharmacist on this device, what its list held when it was last
// opened. Every stream here is opened again after a failure, so no count goes quiet for good.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <optional>

#include "ui/live_query.h"
#include "ui/screen_state.h"
#include "vantor/firestore/firestore.h"

namespace vantor {

// The pending consultations of a governorate, newest first.
firestore::Query pendingConsultationsQuery(const QString& governorate);

class DeskIndicatorsState : public ScreenState {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString pharmacistId READ pharmacistId WRITE setPharmacistId NOTIFY pharmacistIdChanged)
  Q_PROPERTY(QVariantMap profile READ profile WRITE setProfile NOTIFY profileChanged)
  Q_PROPERTY(bool onDuty READ onDuty WRITE setOnDuty NOTIFY onDutyChanged)
  // Each change starts the consultation alerts afresh (the dashboard's listeners were restarted).
  Q_PROPERTY(int configuration READ configuration WRITE setConfiguration NOTIFY configurationChanged)
  // "المرضى المسجلون — <governorate>: <count or —>", in the language in force.
  Q_PROPERTY(QString statisticsText READ statisticsText NOTIFY statisticsChanged)
  Q_PROPERTY(int pendingCount READ pendingCount NOTIFY countsChanged)
  Q_PROPERTY(bool pendingBadge READ pendingBadge NOTIFY countsChanged)
  Q_PROPERTY(int completedCount READ completedCount NOTIFY countsChanged)
  Q_PROPERTY(bool completedBadge READ completedBadge NOTIFY countsChanged)
  Q_PROPERTY(int consultationsCount READ consultationsCount NOTIFY countsChanged)
  Q_PROPERTY(bool consultationsBadge READ consultationsBadge NOTIFY countsChanged)
  // The counts are not current: a stream behind them is down or stalled (they keep their last
  // values).
  Q_PROPERTY(bool stale READ stale NOTIFY staleChanged)

 public:
  explicit DeskIndicatorsState(QObject* parent = nullptr);
  ~DeskIndicatorsState() override;

  QString pharmacistId() const { return pharmacistId_; }
  void setPharmacistId(const QString& pharmacistId);
  QVariantMap profile() const { return profile_; }
  void setProfile(const QVariantMap& profile);
  bool onDuty() const { return onDuty_; }
  void setOnDuty(bool onDuty);
  int configuration() const { return configuration_; }
  void setConfiguration(int configuration);

  QString statisticsText() const;
  // The registered patients of the pharmacy's governorate; none while unknown.
  std::optional<qint64> activePatients() const { return activePatients_; }
  int pendingCount() const { return static_cast<int>(pendingCount_); }
  bool pendingBadge() const;
  int completedCount() const { return static_cast<int>(completedCount_); }
  bool completedBadge() const;
  int consultationsCount() const { return static_cast<int>(consultationIds_.size()); }
  bool consultationsBadge() const;
  bool stale() const {
    return statisticsStale_ || selectedOrders_.stale() || unreadEvents_.stale() || consultations_.stale();
  }

  // The buttons: each records its list's content as seen and opens the list.
  Q_INVOKABLE void openPendingOrders();
  Q_INVOKABLE void openCompletedOrders();
  Q_INVOKABLE void openConsultations();

  const LiveQuery& consultations() const { return consultations_; }
  LiveQuery& consultations() { return consultations_; }

  static constexpr LiveQuery::Retry kRetry{std::chrono::milliseconds(1000), std::chrono::milliseconds(30000)};
  void setRetry(LiveQuery::Retry retry) { retry_ = retry; }

  static const QString kConsultationAlertTitle;
  static const QString kConsultationAlertBody;

 signals:
  void pharmacistIdChanged();
  void profileChanged();
  void onDutyChanged();
  void configurationChanged();
  void statisticsChanged();
  void countsChanged();
  void staleChanged();

 protected:
  void start() override;

 private:
  QString governorate() const;
  void loadSeen();
  void listenToPharmacy();
  void listenToConsultations();
  void listenToStatistics();
  void onStatistics(const firestore::DocumentSnapshot& snapshot);
  void setStatisticsStale(bool stale);
  void onStatisticsFailed(const firestore::FirestoreException& failure);
  void onSelectedOrders(const firestore::QuerySnapshot& snapshot);
  void onUnreadEvents(const firestore::QuerySnapshot& snapshot);
  void onConsultations(const firestore::QuerySnapshot& snapshot);
  // Stores a list's content as seen; the badge follows once it is stored.
  bool storeSeen(const QString& key, const QStringList& ids);
  void markDeliveryCancellationEventsRead();

  QString pharmacistId_;
  QVariantMap profile_;
  bool onDuty_ = false;
  int configuration_ = 0;
  bool started_ = false;
  LiveQuery::Retry retry_ = kRetry;

  // The public statistics: one document, followed while shown, opened again after a failure.
  firestore::ListenerRegistration statistics_;
  QTimer statisticsReopen_;
  std::chrono::milliseconds statisticsPause_{0};
  QVariantMap statisticsData_;
  std::optional<qint64> activePatients_;
  bool statisticsStale_ = false;

  LiveQuery selectedOrders_;
  LiveQuery unreadEvents_;
  LiveQuery consultations_;

  qsizetype pendingCount_ = 0;
  qsizetype completedCount_ = 0;
  // What each list holds now, in its order: the identifiers a button stores when pressed.
  QStringList pendingIds_;
  QStringList completedIds_;
  QStringList consultationIds_;
  QList<firestore::DocumentSnapshot> deliveryCancellations_;
  QSet<QString> seenPending_;
  QSet<QString> seenCompleted_;
  QSet<QString> seenConsultations_;

  bool consultationsPrimed_ = false;
  QSet<QString> knownConsultations_;
};

}  // namespace vantor
