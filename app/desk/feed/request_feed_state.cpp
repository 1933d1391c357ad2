#include "desk/feed/request_feed_state.h"

#include <QDebug>

#include "core/app_translations.h"
#include "core/vantor_app.h"
#include "desk/feed/request_card.h"
#include "desk/records/record_fields.h"
#include "desk/records/record_queries.h"
#include "ui/desktop_alerts.h"
#include "ui/failures.h"

namespace vantor {

// The desktop notification of a new request is always Arabic.
const QString RequestFeedState::kAlertTitle = QStringLiteral("طلب علاج جديد");
const QString RequestFeedState::kAlertBody = QStringLiteral("وصل طلب علاج جديد ضمن نطاق محافظتك.");

QString replyTypeText(ReplyKind kind) {
  switch (kind) {
    case ReplyKind::FullTreatment:
      return QStringLiteral("يتوفر العلاج الكامل");
    case ReplyKind::OtherCompany:
      return QStringLiteral("يتوفر شركة ثانية");
    case ReplyKind::PartOfTreatment:
      return QStringLiteral("يتوفر قسم من العلاج");
  }
  return {};
}

RequestFeedState::RequestFeedState(QObject* parent) : ScreenState(parent) {
  // The alert takes each snapshot before the list does.
  connect(&feed_, &LiveQuery::snapshot, this, &RequestFeedState::onSnapshot);
  connect(&feed_, &LiveQuery::failed, this, &RequestFeedState::onFailure);
  connect(&feed_, &LiveQuery::staleChanged, this, [this] {
    // Current again: a failure seen on the way is over.
    if (!feed_.stale()) failure_.reset();
    emit streamChanged();
  });
  // Once the alert has read a snapshot, it knows which of its requests the feed takes (they are
  // the same requests): the list asks it rather than reading every request again.
  model_.setFilter([this](const firestore::DocumentSnapshot& order) {
    return alertsPrimed_ ? knownRequests_.contains(order.id()) : filter_.accepts(order.data());
  });
  model_.setItems([this](const firestore::DocumentSnapshot& order) { return makeCard(order); },
                  [](QObject* card, const firestore::DocumentSnapshot& order) {
                    static_cast<RequestCard*>(card)->setDocument(order);
                  });
  model_.follow(feed_);
  connect(&model_, &DocumentListModel::countChanged, this, &RequestFeedState::countChanged);

  viewedWrite_.setSingleShot(true);
  viewedWrite_.setInterval(kViewedWriteDelay);
  connect(&viewedWrite_, &QTimer::timeout, this, &RequestFeedState::flushViewed);

  connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, this, [this] {
    for (RequestCard* card : std::as_const(cards_)) card->retranslate();
    emit streamChanged();
  });
}

RequestFeedState::~RequestFeedState() {
  // The last views are kept; the listener stops with the feed.
  if (attached()) flushViewed();
}

void RequestFeedState::start() {
  started_ = true;
  loadViewed();
  configure();
}

void RequestFeedState::setPharmacistId(const QString& pharmacistId) {
  if (pharmacistId == pharmacistId_) return;
  if (started_) flushViewed();
  pharmacistId_ = pharmacistId;
  emit pharmacistIdChanged();
  if (!started_) return;
  loadViewed();
  configure();
}

void RequestFeedState::setProfile(const QVariantMap& profile) {
  if (profile == profile_) return;
  const bool otherGovernorate =
      feedGovernorates(profile) != feedGovernorates(profile_) ||
      FeedFilter(pharmacistId_, profile).pharmacyGovernorate() != filter_.pharmacyGovernorate();
  profile_ = profile;
  emit profileChanged();
  if (!started_) return;
  if (otherGovernorate) {
    configure();
    return;
  }
  const bool delivers = pharmacyDelivers();
  for (RequestCard* card : std::as_const(cards_)) card->setPharmacyDelivers(delivers);
}

void RequestFeedState::setOnDuty(bool onDuty) {
  if (onDuty == onDuty_) return;
  onDuty_ = onDuty;
  emit onDutyChanged();
  if (started_) configure();
}

void RequestFeedState::setConfiguration(int configuration) {
  if (configuration == configuration_) return;
  configuration_ = configuration;
  emit configurationChanged();
  if (started_) configure();
}

void RequestFeedState::setAlertsPaused(bool paused) {
  if (paused == alertsPaused_) return;
  alertsPaused_ = paused;
  emit alertsPausedChanged();
}

bool RequestFeedState::pharmacyDelivers() const {
  return recordIsTrue(profile_.value(QStringLiteral("has_delivery")));
}

void RequestFeedState::configure() {
  alertsPrimed_ = false;
  knownRequests_.clear();
  failure_.reset();
  filter_ = FeedFilter(pharmacistId_, profile_);
  if (onDuty_ && !pharmacistId_.isEmpty() && services().database) {
    // What the new governorate no longer takes goes at once; the rest stays until the new
    // stream's first snapshot brings the list in line.
    model_.refilter();
    feed_.start(*services().database, requestFeedQuery(profile_), retry_);
  } else {
    feed_.stop();
    model_.clear();
  }
  emit streamChanged();
}

void RequestFeedState::onSnapshot(const firestore::QuerySnapshot& snapshot) {
  if (failure_) {
    failure_.reset();
    emit streamChanged();
  }
  // A stream's first snapshot lists every request as added, and so does a stream opened again
  // after a failure: the whole result is read then. Later snapshots tell what changed, and only
  // that is read.
  const bool whole = !alertsPrimed_ || snapshot.changes.size() >= snapshot.documents.size();
  bool arrived = false;
  if (whole) {
    QSet<QString> requests;
    requests.reserve(snapshot.documents.size());
    for (const firestore::DocumentSnapshot& order : snapshot.documents)
      if (filter_.accepts(order.data())) requests.insert(order.id());
    // The first snapshot after each configuration only tells what was there already.
    if (alertsPrimed_) {
      for (const QString& id : std::as_const(requests)) {
        if (!knownRequests_.contains(id)) {
          arrived = true;
          break;
        }
      }
    }
    alertsPrimed_ = true;
    // The last snapshot's requests, not all seen so far: one that leaves and comes back is new again.
    knownRequests_ = std::move(requests);
  } else {
    for (const firestore::DocumentChange& change : snapshot.changes) {
      const QString id = change.document.id();
      if (change.type != firestore::DocumentChange::Type::Removed &&
          filter_.accepts(change.document.data())) {
        if (!knownRequests_.contains(id)) {
          arrived = true;
          knownRequests_.insert(id);
        }
      } else {
        knownRequests_.remove(id);
      }
    }
  }
  if (!arrived || alertsPaused_ || !services().alerts) return;
  // One sound and one notification per snapshot, however many requests arrived.
  services().alerts->playAlertSound();
  services().alerts->showNotification(kAlertTitle, kAlertBody);
}

void RequestFeedState::onFailure(const firestore::FirestoreException& failure) {
  qDebug().noquote() << "the request feed failed:" << failure.what();
  failure_ = failure;
  emit streamChanged();
}

QString RequestFeedState::errorText() const {
  if (!feed_.stale()) return {};
  // A stream that failed says why; one that dropped or stalled could not reach the server.
  const firestore::FirestoreException failure = failure_.value_or(firestore::FirestoreException(
      QString::fromLatin1(firestore::code::kUnavailable), QStringLiteral("The live stream is not current.")));
  return appText(QStringLiteral("خطأ في جلب الطلبات: ") +
                 userFailureMessage(std::make_exception_ptr(failure)));
}

RequestCard* RequestFeedState::makeCard(const firestore::DocumentSnapshot& document) {
  auto* card = new RequestCard(document, pharmacistId_);
  const QString id = document.id();
  card->setViewed(viewed_.contains(id));
  card->setRespondedHere(respondedHere_.contains(id));
  card->setSending(sending_.contains(id));
  card->setPharmacyDelivers(pharmacyDelivers());
  cards_.insert(id, card);
  // The list drops the card with its request.
  connect(card, &QObject::destroyed, this, [this, id, card] {
    if (cards_.value(id) == card) cards_.remove(id);
  });
  return card;
}

void RequestFeedState::toggle(const QString& documentId) {
  RequestCard* card = cards_.value(documentId);
  if (!card) return;
  const bool expand = !card->expanded();
  card->setExpanded(expand);
  if (expand) markViewed(documentId);
}

void RequestFeedState::collapse(const QString& documentId) {
  if (RequestCard* card = cards_.value(documentId)) card->setExpanded(false);
}

void RequestFeedState::setSending(const QString& documentId, bool sending) {
  if (sending)
    sending_.insert(documentId);
  else
    sending_.remove(documentId);
  if (RequestCard* card = cards_.value(documentId)) card->setSending(sending);
}

void RequestFeedState::setResponded(const QString& documentId, bool responded) {
  if (responded)
    respondedHere_.insert(documentId);
  else
    respondedHere_.remove(documentId);
  if (RequestCard* card = cards_.value(documentId)) card->setRespondedHere(responded);
}

}  // namespace vantor
