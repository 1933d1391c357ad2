// The desk's queries and writes against the local cloud: through the real database plug-in,
// signed in as a registered pharmacy, under the cloud's access rules. Every write of the
// program is tried from the state it is made in (the database accepts it) and from states or
// pharmacies it must never come from (the database refuses it).
#include <gtest/gtest.h>

#include <functional>

#include "core/date_utils.h"
#include "core/functions/failures.h"
#include "desk/records/order_document.h"
#include "desk/records/order_event.h"
#include "desk/records/order_filters.h"
#include "desk/records/order_private_contact.h"
#include "desk/records/public_stats.h"
#include "desk/records/record_queries.h"
#include "desk/records/record_writes.h"
#include "test_cloud.h"
#include "vantor/cloud/tool.h"
#include "vantor/firestore/firestore.h"

namespace vantor {
namespace {

using firestore::DocumentReference;
using firestore::DocumentSnapshot;
using firestore::FirestoreException;
using firestore::WriteBatch;
using testing::await;
using testing::TestCloud;
using testing::TestDevice;

// The seeds set no governorate, yet the profile check in QueriesReadWhatEachListShows expects this
// value. Changing it here alone breaks that check and puts default requests outside the pharmacy's
// feed. It is a std::string because the patient tool takes one, so comparisons with stored data
// convert it first.
const std::string kBaghdad = "بغداد";

// One cloud, two signed-in pharmacies and one patient serve the whole suite, and nothing is reset
// between tests. Orders and events therefore pile up, so a test creates its own orders and looks
// for their ids instead of counting what a query returns. The helpers bring an order to a state by
// the same moves as in real use: the patient's steps go through the tool, the pharmacy's through
// its own signed-in database.
class RecordsInTheCloud : public ::testing::Test {
 protected:
  // The order matters: the devices are built on the cloud, registration needs a device, and
  // signing in needs the token that registration returned.
  static void SetUpTestSuite() {
    cloud_ = new TestCloud;
    meDevice_ = new TestDevice(*cloud_);
    otherDevice_ = new TestDevice(*cloud_);
    TestCloud::PharmacySeed seed{QStringLiteral("صيدلية النور"), QStringLiteral("07701234567")};
    // The seed is reused for the second pharmacy, so this flag holds for both. Only name, phone
    // and account code are replaced before the second registration.
    seed.hasDelivery = true;
    me_ = cloud_->registerPharmacy(*meDevice_, seed);
    seed.pharmacyName = QStringLiteral("صيدلية الشفاء");
    seed.phone = QStringLiteral("07801234567");
    seed.accountCode = QStringLiteral("Code-67890");
    other_ = cloud_->registerPharmacy(*otherDevice_, seed);
    meDevice_->signIn(me_.customToken);
    otherDevice_->signIn(other_.customToken);
    patient_ = cloud_->tool().CreatePatient(
        {"علي حسن", "07711112222", kBaghdad, "الكرادة، شارع 62", "الكرادة", 34, "ذكر"});
  }
  // The devices were constructed from the cloud, so they are destroyed before it.
  static void TearDownTestSuite() {
    delete otherDevice_;
    delete meDevice_;
    delete cloud_;
  }

  static TestCloud& cloud() { return *cloud_; }
  static cloud::tool::PatientAdmin& tool() { return cloud_->tool(); }
  // These accessors are static so that the capture-free lambdas in the tests can call them. Which
  // of the two databases runs a call decides which pharmacy the access rules see.
  static firestore::Firestore& me() { return meDevice_->database(); }
  static firestore::Firestore& other() { return otherDevice_->database(); }
  static const QString& meId() { return me_.pharmacistId; }
  static const QString& otherId() { return other_.pharmacistId; }

  // ---- the patient side ----

  static QString postRequest(const std::string& governorate = kBaghdad, bool deliveryNow = false) {
    cloud::tool::NewRequest request;
    request.patient_id = patient_;
    request.governorate = governorate;
    // The blanks around the note are deliberate: the contact read in QueriesReadWhatEachListShows
    // expects the note without them.
    request.delivery_note = "  الطابق الثاني ";
    request.delivery_now_requested = deliveryNow;
    return QString::fromStdString(tool().PostRequest(request));
  }
  static void reply(const QString& orderId, const TestCloud::Pharmacy& pharmacy) {
    // The reply goes through the server function under the given pharmacy's account, not through a
    // direct write to the order. The request must already exist, since its id is part of the call.
    cloud().call("respondToOrderSecure",
                 {{"orderId", orderId.toStdString()}, {"replyType", "يتوفر العلاج الكامل"}, {"priority", 0}},
                 pharmacy);
  }
  // An order this pharmacy replied to and the patient selected it for.
  static QString selectedOrder(bool delivery, bool deliveryNow = false) {
    const QString id = postRequest(kBaghdad, deliveryNow);
    reply(id, me_);
    // The two delivery flags are independent. deliveryNow is asked for when the request is posted,
    // delivery is decided when a pharmacy is selected. With delivery false and deliveryNow true
    // the patient asked for delivery but chose pick-up, and the courier write is still accepted
    // for that order.
    tool().SelectPharmacy(id.toStdString(), meId().toStdString(), delivery);
    return id;
  }

  // ---- this pharmacy's side ----

  static DocumentSnapshot read(const QString& orderId) {
    // The read runs as this pharmacy and under the access rules, so it throws for an order the
    // pharmacy may not see, such as a pending one of another governorate.
    return await(me().get(me().doc(QStringLiteral("orders/") + orderId)));
  }
  static OrderDocument readOrder(const QString& orderId) {
    return OrderDocument::fromSnapshot(read(orderId));
  }
  // A refused write surfaces as an exception from await, so an arranging step that fails stops its
  // test instead of leaving an order in the wrong state.
  static void apply(const DocumentUpdate& update) { await(update.applyTo(me())); }
  static QDateTime now() { return QDateTime::currentDateTime(); }

  static QString outForDelivery() {
    const QString id = selectedOrder(true);
    // The order is read back first because the courier notice is composed from its stored
    // contents, and the update is addressed to the reference it was read from.
    const OrderDocument order = readOrder(id);
    apply(handedToCourierUpdate(order.reference, now(), courierNoticeFor(order, {})));
    return id;
  }
  static QString cancellationRequested() {
    const QString id = selectedOrder(true);
    // The request is made straight from the selected state, with no courier sent. The variant
    // after a courier has left is built inside
    // CancellationConfirmedOnlyWhileTheOrderStillAwaitsIt.
    tool().RequestDeliveryCancellation(id.toStdString());
    return id;
  }
  // Brings an order to the given final status. The last branch has no condition, so a status other
  // than the first three yields an order cancelled by the patient; a new final status needs its
  // own branch above it.
  static QString finished(const QString& status) {
    if (status == order_status::kDispensed) {
      const QString id = selectedOrder(false);
      apply(dispensedUpdate(read(id).reference(), now()));
      return id;
    }
    if (status == order_status::kNoShow) {
      const QString id = selectedOrder(false);
      apply(notCollectedUpdate(read(id).reference(), now()));
      return id;
    }
    if (status == order_status::kDelivered) {
      // Delivered is reached through the patient's confirmation, so the order first has to be out
      // for delivery.
      const QString id = outForDelivery();
      tool().ConfirmDelivery(id.toStdString());
      return id;
    }
    const QString id = cancellationRequested();
    // The confirmation has to run as a transaction here: the table in
    // OrderWritesAreAcceptedOnlyFromTheirState also sends the same update as a plain write, from a
    // selected order, and expects a refusal.
    await(runDeliveryCancellationConfirmation(me(), read(id).reference(), meId(), now()));
    return id;
  }

  // The failure code of a future that must fail.
  template <typename T>
  static QString failureCode(QFuture<T> future) {
    // A database failure gives its code, such as permission-denied, while another exception gives
    // its message. That is why callers can compare the result either with a code or with
    // kOrderChangedMessage.
    try {
      await(std::move(future));
    } catch (const FirestoreException& e) {
      return e.code();
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
    // A future that succeeds gives a text equal to no expected code, so the caller's comparison
    // fails and says why.
    return QStringLiteral("(no failure)");
  }

  // Held by pointer so that cloud and devices come into being in SetUpTestSuite and go in
  // TearDownTestSuite, not during static initialisation and program exit.
  static inline TestCloud* cloud_ = nullptr;
  static inline TestDevice* meDevice_ = nullptr;
  static inline TestDevice* otherDevice_ = nullptr;
  static inline TestCloud::Pharmacy me_;
  static inline TestCloud::Pharmacy other_;
  static inline std::string patient_;
};

// The other tests take these helpers as their starting points. When this test fails, failures
// elsewhere in the suite may be mere consequences of a helper that no longer reaches its state.
TEST_F(RecordsInTheCloud, TestPatientSideReachesTheExpectedStates) {
  EXPECT_EQ(readOrder(selectedOrder(false)).status, order_status::kSelectedByPatient);
  EXPECT_EQ(readOrder(outForDelivery()).status, order_status::kOutForDelivery);
  EXPECT_EQ(readOrder(cancellationRequested()).status, order_status::kDeliveryCancellationRequested);
  for (const QString& status : {order_status::kDispensed, order_status::kNoShow, order_status::kDelivered,
                                order_status::kCanceledByPatient})
    EXPECT_EQ(readOrder(finished(status)).status, status);
}

// Each order write, from the state the program makes it in and from states and pharmacies it
// must not come from.
TEST_F(RecordsInTheCloud, OrderWritesAreAcceptedOnlyFromTheirState) {
  using Arrange = std::function<QString()>;
  using Write = std::function<DocumentUpdate(const DocumentReference&, const OrderDocument&)>;
  // Arrange is a function and not a ready id, so each row gets a fresh order at the moment it runs
  // and no row sees the effects of an earlier one.
  struct Case {
    const char* name;
    Arrange arrange;
    // Decides two things: which database sends the write, and whether the order is read beforehand
    // at all.
    bool byOtherPharmacy;
    Write write;
    bool accepted;
  };
  const Arrange pickUp = [] { return selectedOrder(false); };
  const Arrange delivery = [] { return selectedOrder(true); };
  const Arrange deliveryAskedPickUpChosen = [] { return selectedOrder(false, true); };
  const Arrange courier = [] { return outForDelivery(); };
  const Arrange cancelRequested = [] { return cancellationRequested(); };
  const Arrange pending = [] { return postRequest(); };
  const Arrange pendingElsewhere = [] { return postRequest("البصرة"); };
  // The inner lambda copies the status because it runs later, in the loop, when the reference
  // parameter of the outer one is gone.
  auto final = [](const QString& status) -> Arrange { return [status] { return finished(status); }; };

  const Write notCollected = [](const DocumentReference& ref, const OrderDocument&) {
    return notCollectedUpdate(ref, now());
  };
  const Write dispensed = [](const DocumentReference& ref, const OrderDocument&) {
    return dispensedUpdate(ref, now());
  };
  // The one write here that uses the order's contents. When another pharmacy is the writer it
  // receives a default OrderDocument, because the order was not read.
  const Write handedToCourier = [](const DocumentReference& ref, const OrderDocument& order) {
    return handedToCourierUpdate(ref, now(), courierNoticeFor(order, {}));
  };
  const Write confirmedWithoutTransaction = [](const DocumentReference& ref, const OrderDocument&) {
    return cancellationConfirmedUpdate(ref, now());
  };
  // The id is this pharmacy's even when the other one writes, so that row tries to clear the order
  // from somebody else's archive.
  const Write clearFromArchive = [](const DocumentReference& ref, const OrderDocument&) {
    return archiveClearingUpdate(ref, meId());
  };
  const Write hide = [](const DocumentReference& ref, const OrderDocument&) {
    return hideRequestUpdate(ref, meId());
  };

  // Accepted sources, as the rows show them: not collected from a selected pick-up order or from
  // no-show itself; dispensed from a selected pick-up order, from no-show or from dispensed
  // itself; courier from a selected order in delivery mode or one already out for delivery. A
  // pending cancellation request blocks both counter writes. Clearing needs a final status, hiding
  // a pending request that is addressed to the pharmacy's governorate or to all of them.
  const Case cases[] = {
      {"not collected, selected", pickUp, false, notCollected, true},
      {"not collected, by another pharmacy", pickUp, true, notCollected, false},
      {"not collected, out for delivery in delivery mode", courier, false, notCollected, false},
      {"not collected, delivered", final(order_status::kDelivered), false, notCollected, false},
      {"not collected, cancellation requested", cancelRequested, false, notCollected, false},
      {"dispensed at the counter, selected", pickUp, false, dispensed, true},
      {"dispensed at the counter, delivery mode", delivery, false, dispensed, false},
      {"dispensed at the counter, by another pharmacy", pickUp, true, dispensed, false},
      {"dispensed, cancellation requested", cancelRequested, false, dispensed, false},
      {"dispensed after not collected", final(order_status::kNoShow), false, dispensed, true},
      {"dispensed, delivered", final(order_status::kDelivered), false, dispensed, false},
      {"dispensed, cancellation confirmed", final(order_status::kCanceledByPatient), false, dispensed, false},
      {"dispensed after not collected, by another pharmacy", final(order_status::kNoShow), true, dispensed,
       false},
      // A second press while the first write is on its way, or from another device.
      {"not collected again", final(order_status::kNoShow), false, notCollected, true},
      {"dispensed again", final(order_status::kDispensed), false, dispensed, true},
      {"courier again", courier, false, handedToCourier, true},
      {"courier, delivery selected", delivery, false, handedToCourier, true},
      {"courier, delivery asked for", deliveryAskedPickUpChosen, false, handedToCourier, true},
      {"courier, pick-up", pickUp, false, handedToCourier, false},
      {"courier, by another pharmacy", delivery, true, handedToCourier, false},
      {"cancellation confirmed outside its transaction, selected", delivery, false,
       confirmedWithoutTransaction, false},
      {"archive cleared, dispensed", final(order_status::kDispensed), false, clearFromArchive, true},
      {"archive cleared, delivered", final(order_status::kDelivered), false, clearFromArchive, true},
      {"archive cleared, still open", pickUp, false, clearFromArchive, false},
      {"archive cleared, by another pharmacy", final(order_status::kDispensed), true, clearFromArchive,
       false},
      {"archive cleared a second time",
       [] {
         const QString id = finished(order_status::kNoShow);
         // The first clearing already put the id into the order's list, so the row's own write
         // adds nothing new and must still go through.
         apply(archiveClearingUpdate(read(id).reference(), meId()));
         return id;
       },
       false, clearFromArchive, true},
      {"request hidden, pending in its governorate", pending, false, hide, true},
      {"request hidden, pending for all governorates", [] { return postRequest("الكل"); }, false, hide, true},
      {"request hidden, pending elsewhere", pendingElsewhere, false, hide, false},
      {"request hidden, already selected", pickUp, false, hide, false},
  };
  for (const Case& c : cases) {
    // Names the row in failure messages. It matters most for the ASSERT below, which ends the
    // whole test and leaves the later rows unrun.
    SCOPED_TRACE(c.name);
    const QString id = c.arrange();
    const DocumentReference ref(QStringLiteral("orders/") + id);
    // The owner writes to the document it read; another pharmacy, which cannot read it (nor
    // can the owner a request of another governorate), names it.
    OrderDocument order;
    if (!c.byOtherPharmacy) {
      // An unreadable order is tolerated here. For the request pending elsewhere the read throws,
      // the record stays at its defaults with an invalid reference, the write is addressed through
      // ref instead, and the refusal is then checked on the write itself.
      try {
        order = readOrder(id);
      } catch (const FirestoreException&) {
      }
    }
    const DocumentUpdate update = c.write(order.reference.isValid() ? order.reference : ref, order);
    firestore::Firestore& writer = c.byOtherPharmacy ? other() : me();
    if (!c.accepted) {
      EXPECT_EQ(failureCode(update.applyTo(writer)), QStringLiteral("permission-denied"));
      continue;
    }
    ASSERT_NO_THROW(await(update.applyTo(writer)));
    // Reading back as this pharmacy works because the rows marked as accepted are all written by
    // it.
    const QVariantMap stored = read(id).data();
    for (auto it = update.fields.begin(); it != update.fields.end(); ++it) {
      // A FieldValue is an instruction to the server, not the value that ends up stored, so it
      // cannot be compared directly. The accepted writes use it for lists that must then contain
      // this pharmacy's id. A row whose update carries another kind, such as a server timestamp,
      // would need a check of its own.
      if (it->metaType() == QMetaType::fromType<firestore::FieldValue>())
        EXPECT_TRUE(stored.value(it.key()).toList().contains(meId())) << it.key().toStdString();
      else
        EXPECT_EQ(stored.value(it.key()), *it) << it.key().toStdString();
    }
  }
}

TEST_F(RecordsInTheCloud, DispensedAfterNotCollectedKeepsTheNoShowTime) {
  const QString id = finished(order_status::kNoShow);
  // Taken before the second write, so that the comparison below shows the stored time was left
  // untouched and not written anew.
  const QVariant noShowAt = read(id).data().value(QStringLiteral("no_show_at"));
  ASSERT_TRUE(noShowAt.isValid());
  apply(dispensedUpdate(read(id).reference(), now()));
  const OrderDocument order = readOrder(id);
  EXPECT_EQ(order.status, order_status::kDispensed);
  EXPECT_EQ(order.noShowAt, noShowAt);
  // Both times are now present, and the archive date has to follow the dispensing rather than the
  // earlier no-show.
  EXPECT_EQ(order.operationDate(), order.dispensedAt);
  EXPECT_EQ(order.pharmacistArchiveNote, QStringLiteral("تم صرف العلاج"));
}

TEST_F(RecordsInTheCloud, CancellationConfirmedOnlyWhileTheOrderStillAwaitsIt) {
  // From a cancellation request after a courier left, too.
  for (const QString& id : {cancellationRequested(), [] {
                              const QString courier = outForDelivery();
                              // This second id comes from a lambda called on the spot, so the loop
                              // body runs once for a request made from the selected state and once
                              // for a request made from out for delivery.
                              tool().RequestDeliveryCancellation(courier.toStdString());
                              return courier;
                            }()}) {
    // Fixed once because the same instant is passed in and compared below; a second call to now()
    // could differ by milliseconds.
    const QDateTime at = now();
    ASSERT_NO_THROW(await(runDeliveryCancellationConfirmation(me(), read(id).reference(), meId(), at)));
    const OrderDocument order = readOrder(id);
    EXPECT_EQ(order.status, order_status::kCanceledByPatient);
    EXPECT_EQ(order.deliveryCancellationConfirmedAt, QVariant(localIsoTimestamp(at)));
    EXPECT_EQ(order.pharmacistArchiveNote, QStringLiteral("تم إلغاء الطلب من قبل المريض"));

    // A second confirmation (another device, a late press) finds it changed.
    EXPECT_EQ(failureCode(runDeliveryCancellationConfirmation(me(), order.reference, meId(), now())),
              kOrderChangedMessage);
  }

  // Never requested: changes nothing.
  const QString selected = selectedOrder(true);
  // Caught by hand, since failureCode would reduce the exception to a text. Here its type has to
  // be MessageFailure as well, which carries the message meant to be shown.
  try {
    await(runDeliveryCancellationConfirmation(me(), read(selected).reference(), meId(), now()));
    ADD_FAILURE() << "a selected order was confirmed as cancelled";
  } catch (const MessageFailure& failure) {
    EXPECT_EQ(failure.text(), kOrderChangedMessage);
  }
  EXPECT_EQ(readOrder(selected).status, order_status::kSelectedByPatient);

  // Another pharmacy cannot even read the order.
  const QString requested = cancellationRequested();
  // The other pharmacy passes its own id, and the expected result is the database's refusal, not
  // kOrderChangedMessage: the attempt ends before the order's status is judged.
  EXPECT_EQ(failureCode(runDeliveryCancellationConfirmation(
                other(), me().doc(QStringLiteral("orders/") + requested), otherId(), now())),
            QStringLiteral("permission-denied"));
  EXPECT_EQ(readOrder(requested).status, order_status::kDeliveryCancellationRequested);
}

TEST_F(RecordsInTheCloud, ClearingTheArchiveHidesEveryFinishedOrderOnlyForThisPharmacy) {
  QStringList finishedIds;
  for (const QString& status : {order_status::kDispensed, order_status::kNoShow, order_status::kDelivered,
                                order_status::kCanceledByPatient})
    finishedIds << finished(status);
  // The control order: it belongs to the same pharmacy but is not final, so neither the query nor
  // the clearing may touch it.
  const QString open = selectedOrder(false);

  const firestore::QuerySnapshot toClear = await(me().get(archiveClearingQuery(meId())));
  QStringList cleared;
  for (const DocumentSnapshot& doc : toClear.documents) cleared << doc.id();
  // Checked by membership because finished orders of other tests in the suite may be in the result
  // too.
  for (const QString& id : finishedIds) EXPECT_TRUE(cleared.contains(id)) << id.toStdString();
  EXPECT_FALSE(cleared.contains(open));

  // This clears whatever the query found, including orders left by other tests. A test that needs
  // an archived order must therefore finish one of its own afterwards.
  for (const WriteBatch& batch : archiveClearingBatches(toClear.documents, meId())) await(me().commit(batch));

  const firestore::QuerySnapshot archive = await(me().get(archiveQuery(meId())));
  EXPECT_FALSE(archive.documents.isEmpty());  // the orders stay, with their status
  // The query still returns cleared orders; it is passesArchiveFilter that removes them for this
  // pharmacy. The loop may cover all results because the query above took in the finished orders
  // of the whole suite.
  for (const DocumentSnapshot& doc : archive.documents) {
    EXPECT_FALSE(passesArchiveFilter(doc.data(), meId())) << doc.id().toStdString();
    EXPECT_EQ(OrderDocument::fromSnapshot(doc).statusGroup(), OrderStatusGroup::Final);
  }
  EXPECT_TRUE(passesOpenOrdersFilter(read(open).data(), meId()));

  // A pharmacy with nothing to clear commits its empty batch.
  const QList<WriteBatch> nothing =
      archiveClearingBatches(await(other().get(archiveClearingQuery(otherId()))).documents, otherId());
  // In this suite the orders brought to a final status are selected for the first pharmacy, so the
  // second has none. Zero documents still give a list with one batch, not an empty list.
  ASSERT_EQ(nothing.size(), 1);
  EXPECT_NO_THROW(await(other().commit(nothing[0])));

  // A batch is applied whole or not at all: one refused update keeps the others out.
  const QString another = finished(order_status::kDispensed);
  WriteBatch mixed;
  archiveClearingUpdate(read(another).reference(), meId()).addTo(mixed);
  // The update that gets refused: this order is still open, as in the table's row for clearing an
  // open order.
  archiveClearingUpdate(read(open).reference(), meId()).addTo(mixed);
  EXPECT_EQ(failureCode(me().commit(mixed)), QStringLiteral("permission-denied"));
  EXPECT_TRUE(passesArchiveFilter(read(another).data(), meId()));
}

TEST_F(RecordsInTheCloud, OrderEventsAreMarkedReadByTheirPharmacyOnly) {
  // The patient chose another pharmacy; the patient cancelled; the patient asks to cancel a
  // delivery.
  const QString chosenElsewhere = postRequest();
  reply(chosenElsewhere, me_);
  reply(chosenElsewhere, other_);
  tool().SelectPharmacy(chosenElsewhere.toStdString(), otherId().toStdString(), false);
  const QString canceled = postRequest();
  reply(canceled, me_);
  tool().CancelRequest(canceled.toStdString());
  const QString deliveryCanceled = cancellationRequested();
  // The suite's other tests request cancellations for the same pharmacy, so the events are
  // narrowed down to these three orders.
  const QStringList ours{chosenElsewhere, canceled, deliveryCanceled};

  // This test's unread events of this pharmacy, by kind.
  auto unread = [&] {
    QList<DocumentSnapshot> events;
    for (const DocumentSnapshot& doc : await(me().get(unreadOrderEventsQuery(meId()))).documents)
      if (ours.contains(doc.data().value(QStringLiteral("order_id")).toString())) events << doc;
    return events;
  };
  QList<DocumentSnapshot> events = unread();
  QList<OrderEventKind> kinds;
  QList<DocumentReference> notices;
  for (const DocumentSnapshot& doc : events) {
    const OrderEvent event = OrderEvent::fromSnapshot(doc);
    EXPECT_EQ(event.pharmacyId, meId());
    EXPECT_FALSE(event.read);
    kinds << event.kind();
    // Two ways of marking follow: these references are marked with the device's time, while the
    // delivery cancellation is left unread until the last step.
    if (event.kind() != OrderEventKind::DeliveryCancellationRequested) notices << event.reference;
  }
  // The test does not rely on the order of the query's results. Sorting compares enumerator
  // values, so the expected list has to stand in the enum's order.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (QList<OrderEventKind>{OrderEventKind::SelectedElsewhere, OrderEventKind::OrderCanceled,
                                          OrderEventKind::DeliveryCancellationRequested}));

  // Another pharmacy can neither read nor mark them.
  EXPECT_EQ(failureCode(other().get(unreadOrderEventsQuery(meId()))), QStringLiteral("permission-denied"));
  for (const WriteBatch& batch : orderEventsReadBatches(notices, now()))
    EXPECT_EQ(failureCode(other().commit(batch)), QStringLiteral("permission-denied"));
  for (const WriteBatch& batch : deliveryCancellationEventsReadBatches(events))
    EXPECT_EQ(failureCode(other().commit(batch)), QStringLiteral("permission-denied"));

  // The dashboard's notices: read at the device's time.
  const QDateTime at = now();
  for (const WriteBatch& batch : orderEventsReadBatches(notices, at))
    ASSERT_NO_THROW(await(me().commit(batch)));
  for (const DocumentReference& ref : notices) {
    // Each event is fetched by its reference, because once it is marked as read the query for
    // unread events no longer returns it.
    const OrderEvent event = OrderEvent::fromSnapshot(await(me().get(ref)));
    EXPECT_TRUE(event.read);
    EXPECT_EQ(event.readAt, QVariant(localIsoTimestamp(at)));
  }
  events = unread();
  // An ASSERT, because events[0] is used below. Of the three events two have just been marked,
  // which leaves the delivery cancellation.
  ASSERT_EQ(events.size(), 1);

  // The delivery-cancellation event: read at the server's time once the list is opened.
  const QList<WriteBatch> batches = deliveryCancellationEventsReadBatches(events);
  ASSERT_EQ(batches.size(), 1);
  ASSERT_NO_THROW(await(me().commit(batches[0])));
  const OrderEvent event = OrderEvent::fromSnapshot(await(me().get(events[0].reference())));
  EXPECT_TRUE(event.read);
  // The server chooses this time, so its value cannot be predicted and only its type is checked.
  // The notices above hold the device's time as text instead.
  EXPECT_EQ(event.readAt.metaType(), QMetaType::fromType<firestore::Timestamp>());
  EXPECT_TRUE(unread().isEmpty());
}

// The queries pass the access rules as they stand (a query must confine its results to what the
// pharmacy may read) and give what the lists expect.
TEST_F(RecordsInTheCloud, QueriesReadWhatEachListShows) {
  const QString own = postRequest();
  const QString toAll = postRequest("الكل");
  const QString elsewhere = postRequest("البصرة");
  const QString hidden = postRequest();
  // Hidden through the program's own write, so the feed check below covers what that write really
  // stores.
  apply(hideRequestUpdate(read(hidden).reference(), meId()));
  const QString selected = selectedOrder(true);
  const QString dispensed = finished(order_status::kDispensed);

  const QVariantMap profile = await(me().get(me().doc(QStringLiteral("pharmacists/") + meId()))).data();
  // A precondition for the rest: the feed query is built from this profile, and with another
  // governorate the expectations below would mean nothing.
  ASSERT_EQ(profile.value(QStringLiteral("pharmacy_governorate")).toString(),
            QString::fromStdString(kBaghdad));
  const FeedFilter feed(meId(), profile);
  QStringList shown;
  for (const DocumentSnapshot& doc : await(me().get(requestFeedQuery(profile))).documents)
    if (feed.accepts(doc.data())) shown << orderIdentifier(doc);
  EXPECT_TRUE(shown.contains(own));
  EXPECT_TRUE(shown.contains(toAll));
  EXPECT_FALSE(shown.contains(elsewhere));
  EXPECT_FALSE(shown.contains(hidden));
  EXPECT_FALSE(shown.contains(selected));
  // Another governorate's feed is not this pharmacy's to read.
  EXPECT_EQ(failureCode(me().get(requestFeedQuery(QStringList{QStringLiteral("البصرة")}))),
            QStringLiteral("permission-denied"));

  // Works as the lists do, with a query followed by a filter over the raw data. Passing the filter
  // in lets the same query be looked at with and without it.
  auto ids = [](const firestore::Query& query, auto keep) {
    QStringList out;
    for (const DocumentSnapshot& doc : await(me().get(query)).documents)
      if (keep(doc.data())) out << orderIdentifier(doc);
    return out;
  };
  const auto all = [](const QVariantMap&) { return true; };
  const auto open = [](const QVariantMap& data) { return passesOpenOrdersFilter(data, meId()); };
  const auto archived = [](const QVariantMap& data) { return passesArchiveFilter(data, meId()); };
  // Without a filter the selected orders include open and finished ones alike. The next four
  // checks show the division: the selected order is open and not archived, the dispensed one the
  // reverse.
  EXPECT_TRUE(ids(selectedOrdersQuery(meId()), all).contains(selected));
  EXPECT_TRUE(ids(selectedOrdersQuery(meId()), all).contains(dispensed));
  EXPECT_TRUE(ids(openOrdersQuery(meId()), open).contains(selected));
  EXPECT_FALSE(ids(openOrdersQuery(meId()), open).contains(dispensed));
  EXPECT_TRUE(ids(archiveQuery(meId()), archived).contains(dispensed));
  EXPECT_FALSE(ids(archiveQuery(meId()), archived).contains(selected));
  EXPECT_EQ(failureCode(other().get(openOrdersQuery(meId()))), QStringLiteral("permission-denied"));

  // The patient's contact: for the selected pharmacy only.
  const DocumentReference contactRef = orderPrivateContactReference(read(selected).reference());
  const OrderPrivateContact contact = OrderPrivateContact::fromSnapshot(await(me().get(contactRef)));
  EXPECT_EQ(contact.patientName, QStringLiteral("علي حسن"));
  // The patient was created with the number 34, and the record gives it as text.
  EXPECT_EQ(contact.patientAge, QStringLiteral("34"));
  EXPECT_EQ(contact.whatsAppPhone(), QStringLiteral("07711112222"));
  EXPECT_EQ(contact.deliveryNote, QStringLiteral("الطابق الثاني"));
  EXPECT_EQ(failureCode(other().get(contactRef)), QStringLiteral("permission-denied"));
  // This request is pending and readable for the pharmacy, yet no pharmacy has been selected, so
  // the contact stays closed even though the order itself is open to it.
  EXPECT_EQ(failureCode(me().get(orderPrivateContactReference(me().doc(QStringLiteral("orders/") + own)))),
            QStringLiteral("permission-denied"));

  // The statistics line.
  tool().SetActivePatients(kBaghdad, 1234);
  const PublicStats stats = PublicStats::fromSnapshot(await(me().get(publicStatsReference())));
  EXPECT_EQ(stats.activePatients(QString::fromStdString(kBaghdad)), 1234);
  // No figure was set for this governorate, and the result is an absent value rather than zero, so
  // the two can be told apart.
  EXPECT_FALSE(stats.activePatients(QStringLiteral("البصرة")).has_value());
}

}  // namespace
}  // namespace vantor
