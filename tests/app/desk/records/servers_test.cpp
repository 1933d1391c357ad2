// The desk's own queries and writes through the real database client, against our local cloud
// and against Google's own emulator alike: the request feed, the selected orders and the
// archive, the archive's clearing and the order events' marking in batches, the courier
// hand-over and the cancellation's transaction, and the consultations' chat. Neither server runs
// rules or functions here: the documents the patients' side and the backend would make are
// written directly, and the desk's code does the rest as it does on the screens.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QPromise>
#include <algorithm>
#include <memory>

#include "client.h"
#include "core/date_utils.h"
#include "core/functions/failures.h"
#include "desk/consultations/consultation_records.h"
#include "desk/records/order_document.h"
#include "desk/records/order_event.h"
#include "desk/records/order_filters.h"
#include "desk/records/record_queries.h"
#include "desk/records/record_writes.h"
#include "firestore_servers.h"
#include "test_cloud.h"
#include "vantor/firestore/firestore.h"

// Texts in test failures as themselves.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace vantor {
namespace {

using firestore::DocumentChange;
using firestore::DocumentReference;
using firestore::DocumentSnapshot;
using firestore::FieldValue;
using firestore::FirestoreException;
using firestore::ListenerRegistration;
using firestore::Query;
using firestore::QuerySnapshot;
using firestore::Timestamp;
using firestore::WriteBatch;
using testing::await;
using testing::spinUntil;
using vantortest::DatabaseServer;
using vantortest::FirestoreServer;

const QString kMe = QStringLiteral("pharmacist-me");
const QString kOther = QStringLiteral("pharmacist-other");
const QString kBaghdad = QStringLiteral("بغداد");
const QString kBasra = QStringLiteral("البصرة");

QVariant at(qint64 seconds) { return QVariant::fromValue(Timestamp{seconds, 0}); }

QStringList ids(const QList<DocumentSnapshot>& documents) {
  QStringList out;
  for (const DocumentSnapshot& d : documents) out << d.id();
  return out;
}
QStringList ids(const QuerySnapshot& snapshot) { return ids(snapshot.documents); }

// The identifiers of a snapshot's orders that pass a list's own test.
template <typename Keep>
QStringList shown(const QuerySnapshot& snapshot, Keep keep) {
  QStringList out;
  for (const DocumentSnapshot& d : snapshot.documents)
    if (keep(d.data())) out << d.id();
  return out;
}

// Every snapshot one listener heard.
struct Heard {
  std::vector<QuerySnapshot> snapshots;
  std::vector<FirestoreException> errors;
  size_t size() const { return snapshots.size(); }
  const QuerySnapshot& last() const { return snapshots.back(); }
};

class DeskOnServer : public ::testing::TestWithParam<FirestoreServer> {
 protected:
  void SetUp() override {
    std::string absent;
    server_ = DatabaseServer::Open(GetParam(), &absent, "desk");
    if (!server_) GTEST_SKIP() << absent;
    me_ = client();
    backend_ = client();
  }
  void TearDown() override {
    listeners_.clear();
    me_.reset();
    backend_.reset();
    server_.reset();
  }

  // A client of the server, signed in with the emulator's owner access (which our cloud, without
  // rules here, does not look at).
  std::unique_ptr<firestore::Firestore> client() {
    firestore::ClientOptions options;
    options.endpoint = server_->address();
    options.projectId = server_->project();
    options.poster = [](std::function<void()> task) {
      QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
    };
    options.callTimeout = std::chrono::seconds(20);
    options.reconnectInitial = std::chrono::milliseconds(100);
    options.reconnectMax = std::chrono::milliseconds(400);
    auto db = firestore::createGrpcFirestore(std::move(options));
    db->setTokenProvider([] { return QStringLiteral("owner"); });
    return db;
  }

  // This pharmacy's device.
  firestore::Firestore& me() { return *me_; }

  // Documents as the patients' side and the backend make them.
  void put(const std::vector<std::pair<QString, QVariantMap>>& documents) {
    for (size_t from = 0; from < documents.size(); from += WriteBatch::kMaxWrites) {
      WriteBatch batch;
      for (size_t i = from; i < std::min(documents.size(), from + WriteBatch::kMaxWrites); ++i)
        batch.set(DocumentReference(documents[i].first), documents[i].second);
      await(backend_->commit(batch));
    }
  }
  void change(const QString& path, const QVariantMap& fields) {
    await(backend_->update(DocumentReference(path), fields));
  }
  QVariantMap read(const QString& path) { return await(me().get(DocumentReference(path))).data(); }

  Heard& follow(const Query& query) {
    auto heard = std::make_shared<Heard>();
    listeners_.push_back(
        {heard, me().listen(
                    query, [heard](const QuerySnapshot& s) { heard->snapshots.push_back(s); },
                    [heard](const FirestoreException& e) { heard->errors.push_back(e); })});
    EXPECT_TRUE(spinUntil([&] { return heard->size() >= 1 || !heard->errors.empty(); }))
        << "no first snapshot";
    return *heard;
  }
  // The next snapshot of a listener after `count` of them.
  static bool next(const Heard& heard, size_t count) {
    return spinUntil([&] { return heard.size() > count; });
  }

  template <typename T>
  static QString failureOf(QFuture<T> future) {
    try {
      await(std::move(future));
    } catch (const FirestoreException& e) {
      return e.code();
    } catch (const TextFailure& e) {
      return e.text();
    }
    return QStringLiteral("(no failure)");
  }

  std::unique_ptr<DatabaseServer> server_;
  std::unique_ptr<firestore::Firestore> me_;
  std::unique_ptr<firestore::Firestore> backend_;
  std::vector<std::pair<std::shared_ptr<Heard>, ListenerRegistration>> listeners_;
};

std::string ServerParamName(const ::testing::TestParamInfo<FirestoreServer>& info) {
  return vantortest::ServerName(info.param);
}
INSTANTIATE_TEST_SUITE_P(Servers, DeskOnServer,
                         ::testing::Values(FirestoreServer::VantorCloud, FirestoreServer::GoogleEmulator),
                         ServerParamName);

QVariantMap request(const QString& governorate, qint64 created, bool opaque = true) {
  return {{"status", order_status::kPending},
          {"opaque_order_id", opaque},
          {"order_governorate", governorate},
          {"created_at", at(created)},
          {"patient_display_name", QStringLiteral("علي")},
          {"ignored_by", QVariantList{}}};
}

QVariantMap selected(const QString& status, const QString& pharmacy, qint64 created, bool delivery = false) {
  return {{"status", status},
          {"opaque_order_id", true},
          {"order_governorate", QStringLiteral("بغداد")},
          {"created_at", at(created)},
          {"selected_pharmacy_id", pharmacy},
          {"selected_at", at(created + 10)},
          {"selected_pharmacy_data", QVariantMap{{"delivery_selected", delivery},
                                                 {"name", QStringLiteral("صيدلية النور")},
                                                 {"phone", QStringLiteral("07701234567")}}},
          {"hidden_completed_for", QVariantList{}}};
}

// ---- the request feed ----

TEST_P(DeskOnServer, TheFeedFollowsThePendingRequestsOfItsGovernoratesNewestFirst) {
  const QVariantMap profile{{"pharmacy_governorate", QStringLiteral("  بغداد ")}};
  QVariantMap hidden = request(kBaghdad, 250);
  hidden.insert("ignored_by", QVariantList{kMe});
  QVariantMap undated = request(kBaghdad, 0);
  undated.remove("created_at");
  put({{"orders/a", request(kBaghdad, 100)},
       {"orders/b", request(kAllGovernorates, 300)},
       {"orders/c", request(kBasra, 200)},
       {"orders/d", request(kBaghdad, 220, false)},
       {"orders/e", hidden},
       {"orders/f", selected(order_status::kSelectedByPatient, kOther, 260)},
       {"orders/g", undated}});
  const FeedFilter feed(kMe, profile);
  const auto onFeed = [&](const QVariantMap& order) { return feed.accepts(order); };

  // Read once, and followed.
  const QuerySnapshot once = await(me().get(requestFeedQuery(profile)));
  EXPECT_EQ(ids(once), (QStringList{"b", "e", "a"}));
  EXPECT_EQ(shown(once, onFeed), (QStringList{"b", "a"}));
  Heard& live = follow(requestFeedQuery(profile));
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(ids(live.last()), ids(once));

  // A new request comes first.
  put({{"orders/h", request(kAllGovernorates, 400)}});
  ASSERT_TRUE(next(live, 1));
  EXPECT_EQ(ids(live.last()), (QStringList{"h", "b", "e", "a"}));
  ASSERT_EQ(live.last().changes.size(), 1);
  EXPECT_EQ(live.last().changes[0].type, DocumentChange::Type::Added);
  EXPECT_EQ(live.last().changes[0].newIndex, 0);

  // The pharmacy hides one: it joins `ignored_by` once, however often it is hidden.
  const DocumentReference a = live.last().documents[3].reference();
  await(hideRequestUpdate(a, kMe).applyTo(me()));
  ASSERT_TRUE(next(live, 2));
  EXPECT_EQ(live.last().changes.size(), 1);
  EXPECT_EQ(live.last().changes[0].type, DocumentChange::Type::Modified);
  EXPECT_EQ(shown(live.last(), onFeed), (QStringList{"h", "b"}));
  await(hideRequestUpdate(a, kMe).applyTo(me()));
  EXPECT_EQ(read("orders/a").value("ignored_by"), QVariant(QVariantList{kMe}));

  // A request the patient gave to a pharmacy leaves the feed.
  change("orders/b", {{"status", order_status::kSelectedByPatient}, {"selected_pharmacy_id", kOther}});
  ASSERT_TRUE(spinUntil([&] { return ids(live.last()) == QStringList{"h", "e", "a"}; }));
  const auto& removal = live.last().changes;
  EXPECT_TRUE(std::any_of(removal.begin(), removal.end(), [](const DocumentChange& c) {
    return c.type == DocumentChange::Type::Removed && c.document.id() == QLatin1String("b") &&
           c.oldIndex == 1;
  }));
  EXPECT_TRUE(live.errors.empty());
}

// ---- the selected orders and the archive ----

TEST_P(DeskOnServer, SelectedOrdersAndTheArchiveReadWhatEachListShows) {
  QVariantMap cleared = selected(order_status::kDelivered, kMe, 50);
  cleared.insert("hidden_completed_for", QVariantList{kMe});
  put({{"orders/s1", selected(order_status::kSelectedByPatient, kMe, 100)},
       {"orders/s2", selected(order_status::kOutForDelivery, kMe, 200, true)},
       {"orders/s3", selected(order_status::kDeliveryCancellationRequested, kMe, 300, true)},
       {"orders/f1", selected(order_status::kDispensed, kMe, 150)},
       {"orders/f2", selected(order_status::kNoShow, kMe, 250)},
       {"orders/f3", cleared},
       {"orders/f4", selected(order_status::kCanceledByPatient, kMe, 350, true)},
       {"orders/x1", selected(order_status::kDispensed, kOther, 400)},
       {"orders/x2", selected(order_status::kSelectedByPatient, kOther, 410)},
       {"orders/p1", request(kBaghdad, 500)}});
  const auto open = [](const QVariantMap& o) { return passesOpenOrdersFilter(o, kMe); };
  const auto archived = [](const QVariantMap& o) { return passesArchiveFilter(o, kMe); };

  EXPECT_EQ(ids(await(me().get(selectedOrdersQuery(kMe)))),
            (QStringList{"f4", "s3", "f2", "s2", "f1", "s1", "f3"}));
  const QuerySnapshot openOrders = await(me().get(openOrdersQuery(kMe)));
  EXPECT_EQ(ids(openOrders), (QStringList{"s3", "s2", "s1"}));
  EXPECT_EQ(shown(openOrders, open), (QStringList{"s3", "s2", "s1"}));
  const QuerySnapshot archive = await(me().get(archiveQuery(kMe)));
  EXPECT_EQ(ids(archive), (QStringList{"f4", "f2", "f1", "f3"}));
  EXPECT_EQ(shown(archive, archived), (QStringList{"f4", "f2", "f1"}));

  // The lists follow the orders as they move from one to the other.
  Heard& openLive = follow(openOrdersQuery(kMe));
  Heard& archiveLive = follow(archiveQuery(kMe));
  ASSERT_EQ(ids(openLive.last()), ids(openOrders));
  ASSERT_EQ(ids(archiveLive.last()), ids(archive));
  change("orders/s2", {{"status", order_status::kDelivered}});
  ASSERT_TRUE(spinUntil([&] { return ids(openLive.last()) == QStringList{"s3", "s1"}; }));
  ASSERT_TRUE(spinUntil([&] {
    return ids(archiveLive.last()) == QStringList{"f4", "f2", "s2", "f1", "f3"};
  }));
  EXPECT_TRUE(openLive.errors.empty() && archiveLive.errors.empty());
}

// Clearing the archive: read once in no order, then its finished orders in batches of at most
// 500, each written whole; the archive's own test then shows none of them.
TEST_P(DeskOnServer, ClearingALargeArchiveMarksEveryFinishedOrderInBatches) {
  std::vector<std::pair<QString, QVariantMap>> orders;
  const QString finals[] = {order_status::kDispensed, order_status::kDelivered, order_status::kNoShow,
                            order_status::kCanceledByPatient};
  for (int i = 0; i < 520; ++i)
    orders.push_back({QStringLiteral("orders/f%1").arg(i), selected(finals[i % 4], kMe, 1000 + i)});
  QVariantMap already = selected(order_status::kDispensed, kMe, 10);
  already.insert("hidden_completed_for", QVariantList{kOther, kMe});
  orders.push_back({QStringLiteral("orders/already"), already});
  orders.push_back({QStringLiteral("orders/open"), selected(order_status::kOutForDelivery, kMe, 20)});
  orders.push_back({QStringLiteral("orders/theirs"), selected(order_status::kDispensed, kOther, 30)});
  put(orders);

  const QuerySnapshot toClear = await(me().get(archiveClearingQuery(kMe)));
  EXPECT_EQ(toClear.size(), 521);
  const QList<WriteBatch> batches = archiveClearingBatches(toClear.documents, kMe);
  ASSERT_EQ(batches.size(), 2);
  EXPECT_EQ(batches[0].size(), WriteBatch::kMaxWrites);
  for (const WriteBatch& batch : batches) await(me().commit(batch));

  const QuerySnapshot archive = await(me().get(archiveQuery(kMe)));
  EXPECT_EQ(archive.size(), 521);
  EXPECT_EQ(shown(archive, [](const QVariantMap& o) { return passesArchiveFilter(o, kMe); }), QStringList{});
  EXPECT_EQ(read("orders/already").value("hidden_completed_for"), QVariant(QVariantList{kOther, kMe}));
  EXPECT_EQ(read("orders/f7").value("hidden_completed_for"), QVariant(QVariantList{kMe}));
  EXPECT_EQ(read("orders/open").value("hidden_completed_for"), QVariant(QVariantList{}));
  EXPECT_EQ(read("orders/theirs").value("hidden_completed_for"), QVariant(QVariantList{}));

  // With nothing left to clear, one empty batch confirms it.
  const QList<WriteBatch> none = archiveClearingBatches({}, kMe);
  ASSERT_EQ(none.size(), 1);
  EXPECT_NO_THROW(await(me().commit(none[0])));
}

// ---- the pharmacy's order writes ----

TEST_P(DeskOnServer, TheCourierHandOverAndTheCounterOutcomesAreWrittenToTheOrder) {
  put({{"orders/pickup", selected(order_status::kSelectedByPatient, kMe, 100)},
       {"orders/delivery", selected(order_status::kSelectedByPatient, kMe, 200, true)},
       {"orders/absent", selected(order_status::kSelectedByPatient, kMe, 300)}});
  const QVariantMap profile{{"pharmacy_name", QStringLiteral("صيدلية الملف")},
                            {"pharmacist_phone", QStringLiteral("07800000000")}};
  Heard& openLive = follow(openOrdersQuery(kMe));
  ASSERT_EQ(ids(openLive.last()), (QStringList{"absent", "delivery", "pickup"}));
  const QDateTime now = QDateTime::currentDateTime();

  // The main action of each order, as its card makes it.
  for (const DocumentSnapshot& snapshot : openLive.last().documents) {
    if (snapshot.id() == QLatin1String("absent")) continue;
    await(dispensingActionUpdate(OrderDocument::fromSnapshot(snapshot), profile, now).applyTo(me()));
  }
  const OrderDocument courier = OrderDocument::fromData(read("orders/delivery"), "delivery");
  EXPECT_EQ(courier.status, order_status::kOutForDelivery);
  EXPECT_EQ(courier.outForDeliveryAt, QVariant(localIsoTimestamp(now)));
  EXPECT_EQ(courier.pharmacistArchiveNote, archive_note::kOutForDelivery);
  const QVariantMap notice = read("orders/delivery");
  EXPECT_EQ(notice.value("patient_delivery_update_created"), QVariant(true));
  EXPECT_EQ(notice.value("patient_delivery_update_seen"), QVariant(false));
  EXPECT_EQ(notice.value("patient_delivery_update_message"), QVariant(kCourierNoticeMessage));
  // The pharmacy as the patient chose it, not as its profile names it.
  EXPECT_EQ(notice.value("patient_delivery_update_pharmacy_name"), QVariant(QStringLiteral("صيدلية النور")));
  EXPECT_EQ(notice.value("patient_delivery_update_at"), QVariant(localIsoTimestamp(now)));
  EXPECT_EQ(OrderDocument::fromData(read("orders/pickup")).status, order_status::kDispensed);

  // Not collected, then dispensed after all: the first time stays.
  const DocumentReference absent("orders/absent");
  await(notCollectedUpdate(absent, now.addSecs(-60)).applyTo(me()));
  await(dispensedUpdate(absent, now).applyTo(me()));
  const OrderDocument late = OrderDocument::fromData(read("orders/absent"));
  EXPECT_EQ(late.status, order_status::kDispensed);
  EXPECT_EQ(late.noShowAt, QVariant(localIsoTimestamp(now.addSecs(-60))));
  EXPECT_EQ(late.dispensedAt, QVariant(localIsoTimestamp(now)));

  // The open list keeps the order with the courier and lets the others go.
  ASSERT_TRUE(spinUntil([&] { return ids(openLive.last()) == QStringList{"delivery"}; }));
  EXPECT_EQ(openLive.last().documents[0].data().value("status"), QVariant(order_status::kOutForDelivery));

  // An order that is gone is not made again by an update.
  EXPECT_EQ(failureOf(dispensedUpdate(DocumentReference("orders/gone"), now).applyTo(me())),
            QString::fromLatin1(firestore::code::kNotFound));
  EXPECT_FALSE(await(me().get(DocumentReference("orders/gone"))).exists());
}

TEST_P(DeskOnServer, ACancellationIsConfirmedOnlyWhileTheOrderStillAwaitsIt) {
  QVariantMap theirs = selected(order_status::kDeliveryCancellationRequested, kOther, 400, true);
  put({{"orders/asked", selected(order_status::kDeliveryCancellationRequested, kMe, 100, true)},
       {"orders/open", selected(order_status::kOutForDelivery, kMe, 200, true)},
       {"orders/theirs", theirs}});
  const QDateTime now = QDateTime::currentDateTime();

  await(runDeliveryCancellationConfirmation(me(), DocumentReference("orders/asked"), kMe, now));
  const OrderDocument confirmed = OrderDocument::fromData(read("orders/asked"));
  EXPECT_EQ(confirmed.status, order_status::kCanceledByPatient);
  EXPECT_EQ(confirmed.deliveryCancellationConfirmedAt, QVariant(localIsoTimestamp(now)));
  EXPECT_EQ(confirmed.pharmacistArchiveNote, archive_note::kCanceledByPatient);

  // A second press, an order never asked to be cancelled, another pharmacy's order and an order
  // that is gone: each fails with the message, and nothing is written.
  const struct {
    const char* path;
    const char* status;
  } refused[] = {{"orders/asked", "canceled_by_patient"},
                 {"orders/open", "out_for_delivery"},
                 {"orders/theirs", "delivery_cancellation_requested"},
                 {"orders/gone", nullptr}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(
        failureOf(runDeliveryCancellationConfirmation(me(), DocumentReference(c.path), kMe, now.addSecs(5))),
        kOrderChangedMessage);
    const DocumentSnapshot after = await(me().get(DocumentReference(c.path)));
    EXPECT_EQ(after.exists(), c.status != nullptr);
    if (c.status) {
      EXPECT_EQ(after.data().value("status"), QVariant(QString::fromLatin1(c.status)));
    }
  }
  EXPECT_EQ(read("orders/asked").value("delivery_cancellation_confirmed_at"),
            QVariant(localIsoTimestamp(now)));

  // Each refused confirmation let go of the order it read: the backend's next write to it is not
  // kept waiting (Google's emulator locks what a transaction read until the transaction ends).
  change("orders/open", {{"status", order_status::kDelivered}});
  change("orders/theirs", {{"status", order_status::kCanceledByPatient}});
  EXPECT_EQ(read("orders/open").value("status"), QVariant(order_status::kDelivered));
}

// ---- order events ----

TEST_P(DeskOnServer, OrderEventsAreMarkedReadInBatches) {
  std::vector<std::pair<QString, QVariantMap>> events;
  for (int i = 0; i < 430; ++i)
    events.push_back(
        {QStringLiteral("pharmacy_order_events/e%1").arg(i),
         {{"pharmacy_id", kMe},
          {"type", i % 3 ? order_event_type::kSelectedElsewhere : order_event_type::kOrderCanceled},
          {"order_id", QStringLiteral("o%1").arg(i)},
          {"read", false}}});
  for (int i = 0; i < 12; ++i)
    events.push_back({QStringLiteral("pharmacy_order_events/c%1").arg(i),
                      {{"pharmacy_id", kMe},
                       {"type", order_event_type::kDeliveryCancellationRequested},
                       {"read", false}}});
  events.push_back({"pharmacy_order_events/theirs",
                    {{"pharmacy_id", kOther}, {"type", "order_canceled"}, {"read", false}}});
  events.push_back(
      {"pharmacy_order_events/done", {{"pharmacy_id", kMe}, {"type", "order_canceled"}, {"read", true}}});
  events.push_back({"pharmacy_order_events/unmarked", {{"pharmacy_id", kMe}, {"type", "order_canceled"}}});
  put(events);

  Heard& unread = follow(unreadOrderEventsQuery(kMe));
  ASSERT_EQ(unread.last().size(), 442);

  // The home screen marks the events it handled (all but the delivery cancellations).
  QList<DocumentReference> handled;
  for (const DocumentSnapshot& event : unread.last().documents)
    if (OrderEvent::fromSnapshot(event).kind() != OrderEventKind::DeliveryCancellationRequested)
      handled << event.reference();
  const QDateTime now = QDateTime::currentDateTime();
  const QList<WriteBatch> batches = orderEventsReadBatches(handled, now);
  ASSERT_EQ(batches.size(), 2);
  for (const WriteBatch& batch : batches) await(me().commit(batch));
  ASSERT_TRUE(spinUntil([&] { return unread.last().size() == 12; }));
  const OrderEvent marked =
      OrderEvent::fromSnapshot(await(me().get(DocumentReference("pharmacy_order_events/e7"))));
  EXPECT_TRUE(marked.read);
  EXPECT_EQ(marked.readAt, QVariant(localIsoTimestamp(now)));

  // Opening the orders marks the delivery cancellations, at the server's time.
  const qint64 before = QDateTime::currentSecsSinceEpoch();
  const QList<WriteBatch> cancellations = deliveryCancellationEventsReadBatches(unread.last().documents);
  ASSERT_EQ(cancellations.size(), 1);
  await(me().commit(cancellations[0]));
  ASSERT_TRUE(spinUntil([&] { return unread.last().isEmpty(); }));
  const QVariant readAt = read("pharmacy_order_events/c3").value("read_at");
  ASSERT_EQ(readAt.metaType(), QMetaType::fromType<Timestamp>());
  EXPECT_GE(readAt.value<Timestamp>().seconds, before - 1);
  EXPECT_LE(readAt.value<Timestamp>().seconds, QDateTime::currentSecsSinceEpoch() + 1);
  EXPECT_EQ(read("pharmacy_order_events/theirs").value("read"), QVariant(false));
  EXPECT_FALSE(read("pharmacy_order_events/unmarked").contains("read"));
  EXPECT_TRUE(unread.errors.empty());
}

// ---- consultations and their chat ----

TEST_P(DeskOnServer, TheChatFollowsAConsultationsMessagesOldestFirst) {
  put({{"consultations/c1",
        {{"status", QString(consultation::kAccepted)},
         {"pharmacy_id", kMe},
         {"patient_governorate", kBaghdad},
         {"question", QStringLiteral("هل يؤخذ الدواء قبل الأكل؟")},
         {"created_at", at(100)},
         {"updated_at", at(300)}}},
       {"consultations/c2",
        {{"status", QString(consultation::kPending)},
         {"patient_governorate", kBaghdad},
         {"created_at", at(200)},
         {"updated_at", at(200)}}},
       {"consultations/c3",
        {{"status", QString(consultation::kPending)},
         {"patient_governorate", kBasra},
         {"created_at", at(250)},
         {"updated_at", at(250)}}},
       {"consultations/c4",
        {{"status", QString(consultation::kCompleted)},
         {"pharmacy_id", kMe},
         {"patient_governorate", kBaghdad},
         {"created_at", at(50)},
         {"updated_at", at(400)}}},
       {"consultations/c1/messages/m2",
        {{"sender_role", "pharmacist"},
         {"text", QStringLiteral("نعم، قبل الأكل بنصف ساعة")},
         {"created_at", at(120)}}},
       {"consultations/c1/messages/m1",
        {{"sender_role", "patient"},
         {"text", QStringLiteral("هل يؤخذ الدواء قبل الأكل؟")},
         {"created_at", at(110)}}},
       {"consultations/c2/messages/m9",
        {{"sender_role", "patient"}, {"text", "?"}, {"created_at", at(115)}}}});

  EXPECT_EQ(ids(await(me().get(openConsultationsQuery(kBaghdad)))), QStringList{"c2"});
  EXPECT_EQ(ids(await(me().get(pharmacistConsultationsQuery(kMe)))), (QStringList{"c4", "c1"}));

  Heard& chat = follow(consultationMessagesQuery("c1"));
  ASSERT_EQ(ids(chat.last()), (QStringList{"m1", "m2"}));
  const ConsultationMessage first = ConsultationMessage::read(chat.last().documents[0]);
  EXPECT_EQ(first.senderRole, QStringLiteral("patient"));
  EXPECT_EQ(first.text, QStringLiteral("هل يؤخذ الدواء قبل الأكل؟"));

  // A message the backend stamps with its own time comes last.
  WriteBatch sent;
  sent.set(DocumentReference("consultations/c1/messages/m3"),
           {{"sender_role", "patient"},
            {"text", QStringLiteral("شكراً")},
            {"created_at", FieldValue::serverTimestamp()}});
  sent.update(DocumentReference("consultations/c1"), {{"updated_at", FieldValue::serverTimestamp()}});
  await(backend_->commit(sent));
  ASSERT_TRUE(next(chat, 1));
  EXPECT_EQ(ids(chat.last()), (QStringList{"m1", "m2", "m3"}));
  ASSERT_EQ(chat.last().changes.size(), 1);
  EXPECT_EQ(chat.last().changes[0].type, DocumentChange::Type::Added);
  EXPECT_EQ(chat.last().changes[0].newIndex, 2);
  EXPECT_EQ(ids(await(me().get(pharmacistConsultationsQuery(kMe)))), (QStringList{"c1", "c4"}));

  // The consultation itself, followed beside its chat, ends.
  std::vector<DocumentSnapshot> states;
  ListenerRegistration consultationListener =
      me().listen(consultationReference("c1"), [&](const DocumentSnapshot& s) { states.push_back(s); });
  ASSERT_TRUE(spinUntil([&] { return states.size() == 1; }));
  EXPECT_EQ(ConsultationDocument::read(states[0]).status, QString(consultation::kAccepted));
  change("consultations/c1",
         {{"status", QString(consultation::kCompleted)}, {"ended_by_role", "pharmacist"}});
  ASSERT_TRUE(spinUntil([&] { return states.size() == 2; }));
  EXPECT_EQ(ConsultationDocument::read(states[1]).endedByRole, QStringLiteral("pharmacist"));
  EXPECT_TRUE(chat.errors.empty());
}

}  // namespace
}  // namespace vantor
