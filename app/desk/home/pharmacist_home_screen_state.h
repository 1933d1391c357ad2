// The pharmacist's dashboard: who is signed in and the profile as last read, this device's
// duty state, the start-up that reads them, the listeners on the pharmacy's own document (a
// suspended or deleted account ends here) and on its unread order events (notice cards and
// bars), and the way to the options screen and back.
//
// The request feed and the indicators above it are components of their own; they take the
// pharmacist identifier, the profile and the duty state from here.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <optional>
#include <vector>

#include "core/options/manual_logout_hooks.h"
#include "ui/live_query.h"
#include "ui/screen_state.h"
#include "vantor/firestore/firestore.h"

namespace vantor {

class PharmacistHomeScreenState : public ScreenState, public ManualLogoutHooks {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(vantor::ManualLogoutHooks)
  Q_PROPERTY(QString pharmacistId READ pharmacistId NOTIFY pharmacistIdChanged)
  // The pharmacist's document as last read; replaced whole, never edited in place.
  Q_PROPERTY(QVariantMap profile READ profile NOTIFY profileChanged)
  // This device's duty state: only a device on duty has a feed and consultation alerts.
  Q_PROPERTY(bool onDuty READ onDuty NOTIFY onDutyChanged)
  // The first start-up run has not finished yet.
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
  // A start-up run is in flight (the first one, a retry, or one after the options screen).
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  // Shown instead of the dashboard; empty when the latest run succeeded.
  Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
  Q_PROPERTY(QString title READ title NOTIFY titleChanged)
  // The event identifiers of the "another pharmacy was chosen" cards on show, oldest first.
  Q_PROPERTY(QStringList noticeCards READ noticeCards NOTIFY noticeCardsChanged)
  // Grows each time the listeners were set up afresh (every successful start-up run, and a
  // change of the pharmacy's governorate): the feed starts its alerts from a silent snapshot.
  Q_PROPERTY(int configuration READ configuration NOTIFY configurationChanged)
  // A logout from the options screen is running: no alert may sound meanwhile.
  Q_PROPERTY(bool manualLogoutInProgress READ manualLogoutInProgress NOTIFY manualLogoutInProgressChanged)
  Q_PROPERTY(bool optionsOpen READ optionsOpen NOTIFY optionsOpenChanged)

 public:
  explicit PharmacistHomeScreenState(QObject* parent = nullptr);
  ~PharmacistHomeScreenState() override;

  QString pharmacistId() const { return pharmacistId_; }
  QVariantMap profile() const { return profile_; }
  bool onDuty() const { return onDuty_; }
  bool loading() const { return loading_; }
  bool busy() const { return runsInFlight_ > 0; }
  QString errorText() const { return errorText_; }
  QString title() const;
  QStringList noticeCards() const;
  int configuration() const { return configuration_; }
  bool manualLogoutInProgress() const { return manualLogoutInProgress_; }
  bool optionsOpen() const { return optionsOpen_; }
  bool suspensionHandled() const { return suspensionHandled_; }
  // Order events handled (marked read, or being marked) that are still unread in the database.
  const QSet<QString>& processedOrderEventIds() const { return processedOrderEventIds_; }

  // The options button of the title bar.
  Q_INVOKABLE void openOptions();
  // Runs the start-up again (the error view's retry button).
  Q_INVOKABLE void retry();

  // The options screen's calls around a manual logout.
  void beforeManualLogout() override;
  void manualLogoutFailed() override;

  // How long a notice card stays (tests shorten it).
  static constexpr std::chrono::milliseconds kNoticeCardLife{8000};
  void setNoticeCardLife(std::chrono::milliseconds life) { noticeCardLife_ = life; }

  static const QString kMissingIdentifierText;
  static const QString kServerErrorPrefix;
  static const QString kAccountDeletedText;

 signals:
  void pharmacistIdChanged();
  void profileChanged();
  void onDutyChanged();
  void loadingChanged();
  void busyChanged();
  void errorTextChanged();
  void titleChanged();
  void noticeCardsChanged();
  void configurationChanged();
  void manualLogoutInProgressChanged();
  void optionsOpenChanged();

 protected:
  void start() override;

 private:
  using Clock = std::chrono::steady_clock;

  // Start-up (the home screen's own file).
  QCoro::Task<> loadPharmacistProfile();
  QCoro::Task<> runStartUp(quint64 run);
  QCoro::Task<std::optional<bool>> readDeviceDutyState();
  QCoro::Task<> openPharmacistOptions();
  void setProfile(const QVariantMap& profile);
  void setOnDuty(bool onDuty);
  void setErrorText(const QString& text);
  void setManualLogoutInProgress(bool running);
  void finishLoading();
  void reconfigure();

  // The pharmacy's own document and a stopped account (home_account_watch.cpp).
  void listenForPharmacistSuspension();
  void onOwnDocument(const firestore::DocumentSnapshot& snapshot);
  void onOwnDocumentFailed(const firestore::FirestoreException& failure);
  QCoro::Task<> resumeOwnDocumentAfterRefusal();
  QCoro::Task<> applyLivePharmacistProfile(QVariantMap profile);
  QCoro::Task<> handleSuspendedPharmacistAccount(bool deleted = false);

  // Order events (home_order_events.cpp).
  void startRespondedOrdersListener();
  QCoro::Task<> processUnreadOrderEvents(QList<firestore::DocumentSnapshot> documents);
  void showSelectedElsewhereNoticeCards(const QStringList& eventIds);
  void removeExpiredNoticeCards();

  QString pharmacistId_;
  QVariantMap profile_;
  bool onDuty_ = false;
  bool loading_ = true;
  QString errorText_;
  int configuration_ = 0;
  bool suspensionHandled_ = false;
  bool manualLogoutInProgress_ = false;
  bool optionsOpen_ = false;

  // Start-up runs can overlap (the options screen returns while the first run still waits on
  // the backend): only the latest one applies what it read.
  quint64 latestRun_ = 0;
  int runsInFlight_ = 0;

  // After a refusal, the own document's stream is opened once more with a fresh identity token
  // before the refusal counts as a rejected session; a snapshot ends that state.
  bool ownDocumentReopenedAfterRefusal_ = false;

  QSet<QString> processedOrderEventIds_;
  // Events already announced whose marking failed: they are marked again, never announced again.
  QSet<QString> announcedOrderEventIds_;
  struct NoticeCard {
    QString eventId;
    Clock::time_point until;
  };
  std::vector<NoticeCard> noticeCards_;
  std::chrono::milliseconds noticeCardLife_ = kNoticeCardLife;
  QTimer noticeCardTimer_;

  LiveQuery orderEvents_;
  // Last: removed first, so no snapshot reaches a half-destroyed state.
  firestore::ListenerRegistration ownDocument_;
};

}  // namespace vantor
