// The request feed of the dashboard: the live open requests of the pharmacy's governorate (and
// of all governorates) while this device is on duty, the alert when new ones arrive, a card per
// request, and the pharmacist's answers to them: a reply, hiding a request the pharmacy cannot
// serve, and withdrawing a reply already given.
//
// One live query serves both the list and the alert. A stream that fails is opened again after
// a growing pause, and the feed says that it is down meanwhile; so it does while the stream
// dropped or stalled and the database opens it again. The cards stay as they were meanwhile.
// Every request is named by its document identifier: the card, the alert, the reply and the
// stored sets.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <optional>

#include "desk/records/order_filters.h"
#include "ui/document_list_model.h"
#include "ui/live_query.h"
#include "ui/screen_state.h"

namespace vantor {

class RequestCard;

// The three replies: the button's kind, the text sent as `replyType` and the priority sent.
enum class ReplyKind { FullTreatment = 0, OtherCompany = 1, PartOfTreatment = 2 };
QString replyTypeText(ReplyKind kind);

class RequestFeedState : public ScreenState {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString pharmacistId READ pharmacistId WRITE setPharmacistId NOTIFY pharmacistIdChanged)
  Q_PROPERTY(QVariantMap profile READ profile WRITE setProfile NOTIFY profileChanged)
  Q_PROPERTY(bool onDuty READ onDuty WRITE setOnDuty NOTIFY onDutyChanged)
  // Each change sets the feed up afresh: its alerts start again from a silent first snapshot
  // (the dashboard's listeners were restarted).
  Q_PROPERTY(int configuration READ configuration WRITE setConfiguration NOTIFY configurationChanged)
  // While set, new requests are listed but not announced (a logout is under way).
  Q_PROPERTY(bool alertsPaused READ alertsPaused WRITE setAlertsPaused NOTIFY alertsPausedChanged)
  // The cards: `documentId`, `item` (a RequestCard) and `data` per row.
  Q_PROPERTY(QAbstractItemModel* requests READ requests CONSTANT)
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  // The feed is not current: its stream failed, dropped or stalled and is being opened again.
  Q_PROPERTY(bool down READ down NOTIFY streamChanged)
  // What the feed says while it is down, in the language in force; empty otherwise.
  Q_PROPERTY(QString errorText READ errorText NOTIFY streamChanged)

 public:
  explicit RequestFeedState(QObject* parent = nullptr);
  ~RequestFeedState() override;

  QString pharmacistId() const { return pharmacistId_; }
  void setPharmacistId(const QString& pharmacistId);
  QVariantMap profile() const { return profile_; }
  void setProfile(const QVariantMap& profile);
  bool onDuty() const { return onDuty_; }
  void setOnDuty(bool onDuty);
  int configuration() const { return configuration_; }
  void setConfiguration(int configuration);
  bool alertsPaused() const { return alertsPaused_; }
  void setAlertsPaused(bool paused);

  QAbstractItemModel* requests() { return &model_; }
  DocumentListModel& model() { return model_; }
  int count() const { return model_.count(); }
  bool down() const { return feed_.stale(); }
  QString errorText() const;
  // The feed has a stream (on duty, with a pharmacist).
  bool live() const { return feed_.active(); }
  const LiveQuery& feed() const { return feed_; }
  LiveQuery& feed() { return feed_; }
  RequestCard* card(const QString& documentId) const { return cards_.value(documentId); }
  // Requests opened or acted on, oldest first (what is stored, once the pending write is done).
  const QStringList& viewedRequests() const { return viewedOrder_; }

  // The card was tapped: it expands (and counts as viewed) or collapses.
  Q_INVOKABLE void toggle(const QString& documentId);
  // A reply button: the reply dialog, then the reply (`kind` is ReplyKind's value).
  Q_INVOKABLE void reply(const QString& documentId, int kind);
  // "لا يتوفر": hides an unanswered request, or offers to withdraw the reply to an answered one.
  Q_INVOKABLE void markUnavailable(const QString& documentId);

  // Writes the viewed set now if a write is pending (it is otherwise written shortly after it
  // changed, at most once per kViewedWriteDelay).
  void flushViewed();

  static constexpr std::chrono::milliseconds kViewedWriteDelay{1500};
  // The viewed set keeps every request still in the feed, and of the others only the latest
  // ones (a request may come back after a withdrawal); without a feed, the latest kViewedLimit.
  static constexpr qsizetype kViewedOutsideFeedLimit = 200;
  static constexpr qsizetype kViewedLimit = 2000;
  // How the feed's stream is opened again after a failure.
  static constexpr LiveQuery::Retry kRetry{std::chrono::milliseconds(1000), std::chrono::milliseconds(30000)};
  void setRetry(LiveQuery::Retry retry) { retry_ = retry; }

  static const QString kAlertTitle;
  static const QString kAlertBody;

 signals:
  void pharmacistIdChanged();
  void profileChanged();
  void onDutyChanged();
  void configurationChanged();
  void alertsPausedChanged();
  void countChanged();
  void streamChanged();

 protected:
  void start() override;

 private:
  // The feed for the current pharmacist, profile and duty state; the alerts start afresh.
  void configure();
  void onSnapshot(const firestore::QuerySnapshot& snapshot);
  void onFailure(const firestore::FirestoreException& failure);
  RequestCard* makeCard(const firestore::DocumentSnapshot& document);
  bool pharmacyDelivers() const;

  // The viewed set (request_feed_viewed.cpp).
  void loadViewed();
  void markViewed(const QString& documentId);
  QStringList boundedViewed() const;

  // Answers (request_feed_actions.cpp).
  QCoro::Task<> respondToOrder(QString documentId, ReplyKind kind);
  QCoro::Task<bool> markOrderUnavailable(QString documentId);
  QCoro::Task<bool> hideRequest(QString documentId);
  QCoro::Task<bool> withdrawReply(QString documentId);
  void setSending(const QString& documentId, bool sending);
  void setResponded(const QString& documentId, bool responded);
  void collapse(const QString& documentId);

  QString pharmacistId_;
  QVariantMap profile_;
  bool onDuty_ = false;
  int configuration_ = 0;
  bool alertsPaused_ = false;
  bool started_ = false;
  LiveQuery::Retry retry_ = kRetry;

  // Before the list: the list's cards leave it when the list goes.
  QHash<QString, RequestCard*> cards_;
  LiveQuery feed_;
  DocumentListModel model_;
  FeedFilter filter_{QString(), QVariantMap()};
  std::optional<firestore::FirestoreException> failure_;

  // The alert's memory: the requests of the last snapshot that the feed takes, once the first
  // one came.
  bool alertsPrimed_ = false;
  QSet<QString> knownRequests_;

  QSet<QString> viewed_;
  QStringList viewedOrder_;
  bool viewedUnsaved_ = false;
  QTimer viewedWrite_;
  QSet<QString> respondedHere_;
  QSet<QString> sending_;
};

}  // namespace vantor
