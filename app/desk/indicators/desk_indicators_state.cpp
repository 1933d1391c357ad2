#include "desk/indicators/desk_indicators_state.h"

#include <QDebug>

#include "core/app_translations.h"
#include "core/routes.h"
#include "core/session/store_keys.h"
#include "core/text_utils.h"
#include "core/vantor_app.h"
#include "desk/records/order_document.h"
#include "desk/records/order_event.h"
#include "desk/records/order_filters.h"
#include "desk/records/public_stats.h"
#include "desk/records/record_fields.h"
#include "desk/records/record_queries.h"
#include "desk/records/record_writes.h"
#include "ui/desktop_alerts.h"
#include "ui/local_store.h"

namespace vantor {

// The desktop notification of a new consultation is always Arabic.
const QString DeskIndicatorsState::kConsultationAlertTitle = QStringLiteral("استشارة صيدلانية جديدة");
const QString DeskIndicatorsState::kConsultationAlertBody =
    QStringLiteral("وصل سؤال جديد من مريض ضمن نطاق محافظتك.");

firestore::Query pendingConsultationsQuery(const QString& governorate) {
  return firestore::Query(QStringLiteral("consultations"))
      .whereEqualTo(QStringLiteral("status"), QStringLiteral("pending"))
      .whereEqualTo(QStringLiteral("patient_governorate"), governorate)
      .orderBy(QStringLiteral("created_at"), firestore::Direction::Descending);
}

namespace {

// Whether the list holds an identifier the seen set lacks.
bool holdsUnseen(const QStringList& ids, const QSet<QString>& seen) {
  for (const QString& id : ids)
    if (!seen.contains(id)) return true;
  return false;
}

// The identifiers of a list's orders (`order_id`, else the document's), without empty ones.
void addOrderIdentifier(const firestore::DocumentSnapshot& order, QStringList& ids, QSet<QString>& present) {
  const QString id = orderIdentifier(order);
  if (id.isEmpty() || present.contains(id)) return;
  present.insert(id);
  ids.push_back(id);
}

// Marks the delivery-cancellation events read with the server's time; a failure is only told to
// the console (the events stay unread, and so does the badge).
QCoro::Task<> commitEventsRead(firestore::Firestore* database, QList<firestore::WriteBatch> batches) {
  for (const firestore::WriteBatch& batch : batches) {
    try {
      co_await database->commit(batch);
    } catch (const std::exception& error) {
      qWarning().noquote() << "the delivery cancellations were not marked read:" << error.what();
      co_return;
    }
  }
}

}  // namespace

DeskIndicatorsState::DeskIndicatorsState(QObject* parent) : ScreenState(parent) {
  connect(&selectedOrders_, &LiveQuery::snapshot, this, &DeskIndicatorsState::onSelectedOrders);
  connect(&unreadEvents_, &LiveQuery::snapshot, this, &DeskIndicatorsState::onUnreadEvents);
  connect(&consultations_, &LiveQuery::snapshot, this, &DeskIndicatorsState::onConsultations);
  for (LiveQuery* query : {&selectedOrders_, &unreadEvents_, &consultations_})
    connect(query, &LiveQuery::staleChanged, this, &DeskIndicatorsState::staleChanged);
  connect(&consultations_, &LiveQuery::failed, this, [](const firestore::FirestoreException& failure) {
    qDebug().noquote() << QStringLiteral("تعذر متابعة الاستشارات الجديدة: ") +
                              QString::fromUtf8(failure.what());
  });
  statisticsReopen_.setSingleShot(true);
  connect(&statisticsReopen_, &QTimer::timeout, this, &DeskIndicatorsState::listenToStatistics);
  connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, this,
          &DeskIndicatorsState::statisticsChanged);
}

DeskIndicatorsState::~DeskIndicatorsState() { statistics_.remove(); }

void DeskIndicatorsState::start() {
  started_ = true;
  loadSeen();
  listenToStatistics();
  listenToPharmacy();
  listenToConsultations();
}

QString DeskIndicatorsState::governorate() const {
  return recordTextOr(profile_.value(QStringLiteral("pharmacy_governorate"))).trimmed();
}

void DeskIndicatorsState::setPharmacistId(const QString& pharmacistId) {
  if (pharmacistId == pharmacistId_) return;
  pharmacistId_ = pharmacistId;
  emit pharmacistIdChanged();
  if (!started_) return;
  loadSeen();
  listenToPharmacy();
  listenToConsultations();
}

void DeskIndicatorsState::setProfile(const QVariantMap& profile) {
  if (profile == profile_) return;
  const QString before = governorate();
  profile_ = profile;
  emit profileChanged();
  if (governorate() == before) return;
  emit statisticsChanged();
  if (!started_) return;
  onStatistics(
      firestore::DocumentSnapshot(publicStatsReference(), !statisticsData_.isEmpty(), statisticsData_));
  listenToConsultations();
}

void DeskIndicatorsState::setOnDuty(bool onDuty) {
  if (onDuty == onDuty_) return;
  onDuty_ = onDuty;
  emit onDutyChanged();
  if (started_) listenToConsultations();
}

void DeskIndicatorsState::setConfiguration(int configuration) {
  if (configuration == configuration_) return;
  configuration_ = configuration;
  emit configurationChanged();
  if (started_) listenToConsultations();
}

// ---- statistics ----

void DeskIndicatorsState::listenToStatistics() {
  if (!services().database) return;
  statistics_ = services().database->listen(
      publicStatsReference(),
      [this](const firestore::DocumentSnapshot& snapshot) {
        // Not current: the count keeps what was read last.
        setStatisticsStale(snapshot.metadata().fromCache);
        if (!snapshot.metadata().fromCache) onStatistics(snapshot);
      },
      [this](const firestore::FirestoreException& failure) { onStatisticsFailed(failure); },
      firestore::ListenOptions{/*includeMetadataChanges=*/true});
}

void DeskIndicatorsState::setStatisticsStale(bool stale) {
  if (statisticsStale_ == stale) return;
  const bool before = this->stale();
  statisticsStale_ = stale;
  if (this->stale() != before) emit staleChanged();
}

void DeskIndicatorsState::onStatistics(const firestore::DocumentSnapshot& snapshot) {
  statisticsPause_ = retry_.first;
  statisticsData_ = snapshot.exists() ? snapshot.data() : QVariantMap();
  const QString own = governorate();
  // Without a governorate of its own the pharmacy has no count to show.
  const std::optional<qint64> count =
      own.isEmpty() ? std::nullopt : PublicStats::fromSnapshot(snapshot).activePatients(own);
  if (count == activePatients_) return;
  activePatients_ = count;
  emit statisticsChanged();
}

void DeskIndicatorsState::onStatisticsFailed(const firestore::FirestoreException& failure) {
  // The document may be refused while it does not exist yet; it is asked for again, so the
  // count appears once it does.
  qDebug().noquote() << "the public statistics failed:" << failure.what();
  setStatisticsStale(false);
  statistics_.remove();
  if (statisticsPause_ <= std::chrono::milliseconds(0)) statisticsPause_ = retry_.first;
  statisticsReopen_.start(statisticsPause_);
  statisticsPause_ = std::min(statisticsPause_ * 2, retry_.longest);
}

QString DeskIndicatorsState::statisticsText() const {
  const QString own = governorate();
  return appText(QStringLiteral("المرضى المسجلون")) + QStringLiteral(" — ") +
         (own.isEmpty() ? appText(QStringLiteral("محافظتك")) : isolatedText(appText(own))) +
         QStringLiteral(": ") + (activePatients_ ? QString::number(*activePatients_) : QStringLiteral("—"));
}

// ---- the pharmacy's orders and events ----

void DeskIndicatorsState::loadSeen() {
  const LocalStore& store = *services().store;
  auto load = [&](const QString& key) {
    const QStringList ids = store.getStringList(key).value_or(QStringList());
    return QSet<QString>(ids.cbegin(), ids.cend());
  };
  seenPending_ = load(keys::seenPendingOrders(pharmacistId_));
  seenCompleted_ = load(keys::seenCompletedOrders(pharmacistId_));
  seenConsultations_ = load(keys::seenConsultations(pharmacistId_));
  emit countsChanged();
}

void DeskIndicatorsState::listenToPharmacy() {
  pendingCount_ = completedCount_ = 0;
  pendingIds_.clear();
  completedIds_.clear();
  deliveryCancellations_.clear();
  if (pharmacistId_.isEmpty() || !services().database) {
    selectedOrders_.stop();
    unreadEvents_.stop();
  } else {
    selectedOrders_.start(*services().database, selectedOrdersQuery(pharmacistId_), retry_);
    unreadEvents_.start(*services().database, unreadOrderEventsQuery(pharmacistId_), retry_);
  }
  emit countsChanged();
}

void DeskIndicatorsState::onSelectedOrders(const firestore::QuerySnapshot& snapshot) {
  pendingCount_ = completedCount_ = 0;
  pendingIds_.clear();
  completedIds_.clear();
  QSet<QString> pending, completed;
  for (const firestore::DocumentSnapshot& order : snapshot.documents) {
    if (passesOpenOrdersFilter(order.data(), pharmacistId_)) {
      ++pendingCount_;
      addOrderIdentifier(order, pendingIds_, pending);
    } else if (passesArchiveFilter(order.data(), pharmacistId_)) {
      ++completedCount_;
      addOrderIdentifier(order, completedIds_, completed);
    }
  }
  emit countsChanged();
}

void DeskIndicatorsState::onUnreadEvents(const firestore::QuerySnapshot& snapshot) {
  deliveryCancellations_.clear();
  for (const firestore::DocumentSnapshot& event : snapshot.documents)
    if (OrderEvent::fromSnapshot(event).kind() == OrderEventKind::DeliveryCancellationRequested)
      deliveryCancellations_.push_back(event);
  emit countsChanged();
}

bool DeskIndicatorsState::pendingBadge() const {
  return !deliveryCancellations_.isEmpty() || holdsUnseen(pendingIds_, seenPending_);
}

bool DeskIndicatorsState::completedBadge() const { return holdsUnseen(completedIds_, seenCompleted_); }

bool DeskIndicatorsState::consultationsBadge() const {
  return holdsUnseen(consultationIds_, seenConsultations_);
}

bool DeskIndicatorsState::storeSeen(const QString& key, const QStringList& ids) {
  // A key built from an empty identifier is only ever read.
  if (pharmacistId_.isEmpty()) return false;
  // Seen for this run even when the disk does not take it (the store keeps it in memory).
  services().store->setStringList(key, ids);
  return true;
}

void DeskIndicatorsState::markDeliveryCancellationEventsRead() {
  QList<firestore::WriteBatch> batches = deliveryCancellationEventsReadBatches(deliveryCancellations_);
  if (batches.isEmpty() || !services().database) return;
  commitEventsRead(services().database, std::move(batches));
}

void DeskIndicatorsState::openPendingOrders() {
  if (storeSeen(keys::seenPendingOrders(pharmacistId_), pendingIds_)) {
    seenPending_ = QSet<QString>(pendingIds_.cbegin(), pendingIds_.cend());
    emit countsChanged();
  }
  markDeliveryCancellationEventsRead();
  kit().navigation()->open(routes::pendingOrders(), {{QStringLiteral("pharmacistId"), pharmacistId_},
                                                     {QStringLiteral("profile"), profile_}});
}

void DeskIndicatorsState::openCompletedOrders() {
  if (storeSeen(keys::seenCompletedOrders(pharmacistId_), completedIds_)) {
    seenCompleted_ = QSet<QString>(completedIds_.cbegin(), completedIds_.cend());
    emit countsChanged();
  }
  kit().navigation()->open(routes::completedOrders(), {{QStringLiteral("pharmacistId"), pharmacistId_}});
}

void DeskIndicatorsState::openConsultations() {
  if (storeSeen(keys::seenConsultations(pharmacistId_), consultationIds_)) {
    seenConsultations_ = QSet<QString>(consultationIds_.cbegin(), consultationIds_.cend());
    emit countsChanged();
  }
  kit().navigation()->open(routes::pharmacistConsultations(),
                           {{QStringLiteral("pharmacistId"), pharmacistId_},
                            {QStringLiteral("profile"), profile_},
                            {QStringLiteral("onDuty"), onDuty_}});
}

// ---- consultations ----

void DeskIndicatorsState::listenToConsultations() {
  consultationsPrimed_ = false;
  knownConsultations_.clear();
  consultationIds_.clear();
  const QString own = governorate();
  // Off duty, or without a governorate (which no pharmacy may ask for), nothing is followed.
  if (onDuty_ && !pharmacistId_.isEmpty() && !own.isEmpty() && services().database)
    consultations_.start(*services().database, pendingConsultationsQuery(own), retry_);
  else
    consultations_.stop();
  emit countsChanged();
}

void DeskIndicatorsState::onConsultations(const firestore::QuerySnapshot& snapshot) {
  consultationIds_.clear();
  QSet<QString> ids;
  for (const firestore::DocumentSnapshot& consultation : snapshot.documents) {
    if (ids.contains(consultation.id())) continue;
    ids.insert(consultation.id());
    consultationIds_.push_back(consultation.id());
  }
  emit countsChanged();

  // The first snapshot after each start only tells what was there already.
  if (!consultationsPrimed_) {
    consultationsPrimed_ = true;
    knownConsultations_ = std::move(ids);
    return;
  }
  const bool arrived = holdsUnseen(consultationIds_, knownConsultations_);
  knownConsultations_ = std::move(ids);
  if (!arrived || !services().alerts) return;
  services().alerts->playAlertSound();
  services().alerts->showNotification(kConsultationAlertTitle, kConsultationAlertBody);
}

}  // namespace vantor
