// The queries and write shapes of the desk's records, checked without a database: which fields
// each write sets, where it goes, and how many updates go into one batch. The database's own
// answer to each of them is in cloud_writes_test.cpp.
#include <gtest/gtest.h>

#include "desk/records/order_document.h"
#include "desk/records/record_queries.h"
#include "desk/records/record_writes.h"

namespace vantor {
namespace {

using firestore::DocumentReference;
using firestore::DocumentSnapshot;
using firestore::FieldValue;
using firestore::WriteBatch;

// A query written out: "collection | field op value; ... | field direction, ...".
QString describe(const firestore::Query& query) {
  // Filters and orders keep the sequence in which the query holds them, so the comparisons below
  // pin that sequence as well as the content. A reordered but equivalent query fails and needs its
  // expected text updated.
  QStringList filters;
  for (const auto& f : query.filters()) {
    // The spelling follows the type stored in the variant. A list becomes "[a,b]" with no blank
    // after the comma, because a QVariantList has no string form of its own and toString() would
    // give an empty text; a bool is spelt out, and the rest goes through toString().
    QString value;
    if (f.value.metaType().id() == QMetaType::QVariantList)
      value = QLatin1Char('[') + f.value.toStringList().join(QLatin1Char(',')) + QLatin1Char(']');
    else if (f.value.metaType().id() == QMetaType::Bool)
      value = f.value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    else
      value = f.value.toString();
    // Only equality and `in` have a spelling here. Another operator comes out as "?", which no
    // expected text contains, so such a query fails its comparison instead of passing unnoticed.
    const char* op = f.op == firestore::FilterOp::Equal ? "==" : f.op == firestore::FilterOp::In ? "in" : "?";
    filters << f.field.toString() + QLatin1Char(' ') + QLatin1String(op) + QLatin1Char(' ') + value;
  }
  QStringList orders;
  for (const auto& o : query.orders())
    orders << o.field.toString() + (o.direction == firestore::Direction::Descending ? QStringLiteral(" desc")
                                                                                    : QStringLiteral(" asc"));
  // The filter part is written even when empty, while the orders and the limit appear only when
  // present. That is how an unordered query, such as the one for clearing the archive, ends right
  // after its filters.
  QString text = query.collectionPath() + QStringLiteral(" | ") + filters.join(QStringLiteral("; "));
  if (!orders.isEmpty()) text += QStringLiteral(" | ") + orders.join(QStringLiteral(", "));
  // A negative count means no limit, so zero would still count as one. Only the presence of a
  // limit is written, not its number; none of the expected texts has this part, so a query that
  // gains a limit fails.
  if (query.limitCount() >= 0) text += QStringLiteral(" | limit");
  return text;
}

// Each row compares a whole query as text, so an extra or missing filter fails just like a wrong
// value. The feed rows take a profile because its governorate ends up in the `in` list. The open
// and archive rows split one pharmacy's orders by two status lists with no status in common, and
// the clearing row has the archive's filters without its order.
TEST(RecordQueries, FieldsOperatorsAndOrder) {
  const QString me = QStringLiteral("ph1");
  const std::pair<firestore::Query, QString> cases[] = {
      {requestFeedQuery(QVariantMap{{QStringLiteral("pharmacy_governorate"), QStringLiteral(" بغداد ")}}),
       QStringLiteral(
           "orders | status == pending; opaque_order_id == true; order_governorate in [بغداد,الكل] | "
           "created_at desc")},
      {requestFeedQuery(QVariantMap{}),
       QStringLiteral("orders | status == pending; opaque_order_id == true; order_governorate in [الكل] | "
                      "created_at desc")},
      {requestFeedQuery(QVariantMap{{QStringLiteral("pharmacy_governorate"), QStringLiteral("الكل")}}),
       QStringLiteral("orders | status == pending; opaque_order_id == true; order_governorate in [الكل] | "
                      "created_at desc")},
      {selectedOrdersQuery(me), QStringLiteral("orders | selected_pharmacy_id == ph1 | created_at desc")},
      {openOrdersQuery(me),
       QStringLiteral(
           "orders | selected_pharmacy_id == ph1; status in "
           "[selected_by_patient,out_for_delivery,delivery_cancellation_requested] | created_at desc")},
      {archiveQuery(me),
       QStringLiteral("orders | selected_pharmacy_id == ph1; status in "
                      "[dispensed,delivered,no_show,canceled_by_patient] | created_at desc")},
      {archiveClearingQuery(me), QStringLiteral("orders | selected_pharmacy_id == ph1; status in "
                                                "[dispensed,delivered,no_show,canceled_by_patient]")},
      {unreadOrderEventsQuery(me),
       QStringLiteral("pharmacy_order_events | pharmacy_id == ph1; read == false")},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(describe(query), expected);
}

// The pharmacy's own governorate comes first and "الكل" second, and the order counts because lists
// are compared. "  بغداد " is trimmed to the same two entries; "الكل" itself must not appear
// twice; a value of blanks alone is treated like a missing one.
TEST(RecordQueries, FeedGovernorates) {
  const std::pair<QVariant, QStringList> cases[] = {
      {QStringLiteral("بغداد"), {QStringLiteral("بغداد"), QStringLiteral("الكل")}},
      {QStringLiteral("  بغداد "), {QStringLiteral("بغداد"), QStringLiteral("الكل")}},
      {QStringLiteral("الكل"), {QStringLiteral("الكل")}},
      {QStringLiteral("   "), {QStringLiteral("الكل")}},
      {QVariant(), {QStringLiteral("الكل")}},
  };
  for (const auto& [governorate, expected] : cases) {
    QVariantMap profile;
    // An invalid variant stands for a profile without the key, which is a different input from a
    // key that holds blanks. Both must lead to the one-entry list.
    if (governorate.isValid()) profile.insert(QStringLiteral("pharmacy_governorate"), governorate);
    EXPECT_EQ(feedGovernorates(profile), expected) << governorate.toString().toStdString();
  }
}

// The id is trimmed and must then be exactly one path segment: " o1 " gives "orders/o1". An id
// with a slash would lead into a subcollection or another collection, and "." and ".." are not
// usable as document ids, so these give an invalid reference, as do empty and blank ids.
TEST(RecordReferences, OnlyOnePathSegmentNamesAnOrder) {
  EXPECT_EQ(orderReference(QStringLiteral(" o1 ")).path(), QStringLiteral("orders/o1"));
  for (const QString& id : {QString(), QStringLiteral("  "), QStringLiteral("o1/private/contact"),
                            QStringLiteral("../pharmacists/x"), QStringLiteral(".."), QStringLiteral(".")})
    EXPECT_FALSE(orderReference(id).isValid()) << id.toStdString();
  // The contact path is built from the order's reference. An invalid order must give an invalid
  // contact reference, not a path with its order segment missing.
  EXPECT_EQ(orderPrivateContactReference(DocumentReference(QStringLiteral("orders/o1"))).path(),
            QStringLiteral("orders/o1/private/contact"));
  EXPECT_FALSE(orderPrivateContactReference(DocumentReference()).isValid());
  EXPECT_EQ(publicStatsReference().path(), QStringLiteral("app_stats/public"));
}

// Holds the one time and the one target document that the write tests share. `at` is local time
// and `atText` has the same clock digits without a zone or offset, so the expected text is the
// same in whatever time zone the tests run.
class WriteShapes : public ::testing::Test {
 protected:
  // The milliseconds are not zero on purpose of comparison: a conversion that dropped them would
  // give "18:35:07" and fail.
  const QDateTime at{QDate(2026, 12, 14), QTime(18, 35, 7, 123), Qt::LocalTime};
  const QString atText = QStringLiteral("2026-12-14T18:35:07.123");
  const DocumentReference ref{QStringLiteral("orders/doc1")};
};

// The field maps are compared whole, so a write that sets one field too many fails as well as one
// that forgets a field. The three plain status changes set a status, a time under its own field
// name and a note; the courier row adds the patient's notice, which starts as created, not seen
// and not hidden and carries the same time as the status change.
TEST_F(WriteShapes, StatusChangesWithTheirTimeAndNote) {
  struct Case {
    const char* name;
    DocumentUpdate update;
    QVariantMap fields;
  };
  const Case cases[] = {
      {"not collected",
       notCollectedUpdate(ref, at),
       {{"status", "no_show"},
        {"no_show_at", atText},
        {"pharmacist_archive_note", QStringLiteral("لم يصرف")}}},
      {"dispensed",
       dispensedUpdate(ref, at),
       {{"status", "dispensed"},
        {"dispensed_at", atText},
        {"pharmacist_archive_note", QStringLiteral("تم صرف العلاج")}}},
      {"cancellation confirmed",
       cancellationConfirmedUpdate(ref, at),
       {{"status", "canceled_by_patient"},
        {"delivery_cancellation_confirmed_at", atText},
        {"pharmacist_archive_note", QStringLiteral("تم إلغاء الطلب من قبل المريض")}}},
      {"handed to the courier",
       handedToCourierUpdate(ref, at, {QStringLiteral("صيدلية النور"), QStringLiteral("07701234567")}),
       {{"status", "out_for_delivery"},
        {"out_for_delivery_at", atText},
        {"pharmacist_archive_note", QStringLiteral("بانتظار تأكيد استلام المريض")},
        {"patient_delivery_update_created", true},
        {"patient_delivery_update_seen", false},
        {"patient_delivery_update_hidden", false},
        {"patient_delivery_update_at", atText},
        {"patient_delivery_update_message",
         QStringLiteral("تم تسليم طلبك إلى المندوب، يرجى انتظار اتصال المندوب للتوصيل.")},
        {"patient_delivery_update_pharmacy_name", QStringLiteral("صيدلية النور")},
        {"patient_delivery_update_pharmacy_phone", QStringLiteral("07701234567")}}},
  };
  // The target and the fields are checked apart, each with the row's name, so that a failure tells
  // which write is wrong and in which respect.
  for (const Case& c : cases) {
    EXPECT_EQ(c.update.reference, ref) << c.name;
    EXPECT_EQ(c.update.fields, c.fields) << c.name;
  }
}

TEST_F(WriteShapes, TheMainActionDependsOnDeliveryModeAndGoesToTheReadDocument) {
  // `order_id` names another document: the write still goes to the one that was read.
  const QVariantMap pickUp{{QStringLiteral("order_id"), QStringLiteral("elsewhere")},
                           {QStringLiteral("status"), QStringLiteral("selected_by_patient")}};
  // The delivery order is a copy of the pick-up order plus one flag. As nothing else differs, the
  // change from "dispensed" to "out_for_delivery" can only come from `delivery_now_requested`.
  QVariantMap delivery = pickUp;
  delivery.insert(QStringLiteral("delivery_now_requested"), true);
  const QVariantMap profile{{QStringLiteral("pharmacy_name"), QStringLiteral("صيدلية الشفاء")},
                            {QStringLiteral("pharmacist_phone"), QStringLiteral("07801112222")}};

  const DocumentUpdate counter =
      dispensingActionUpdate(OrderDocument::fromSnapshot(DocumentSnapshot(ref, true, pickUp)), profile, at);
  EXPECT_EQ(counter.reference, ref);
  EXPECT_EQ(counter.fields.value(QStringLiteral("status")), QStringLiteral("dispensed"));

  const DocumentUpdate courier =
      dispensingActionUpdate(OrderDocument::fromSnapshot(DocumentSnapshot(ref, true, delivery)), profile, at);
  EXPECT_EQ(courier.reference, ref);
  EXPECT_EQ(courier.fields.value(QStringLiteral("status")), QStringLiteral("out_for_delivery"));
  // The order has no `selected_pharmacy_data`, so the notice must take its name from the profile
  // passed in. This shows that the profile gets through to the courier write.
  EXPECT_EQ(courier.fields.value(QStringLiteral("patient_delivery_update_pharmacy_name")),
            QStringLiteral("صيدلية الشفاء"));
}

// Name and phone fall back to the profile independently, and what decides is whether the chosen
// data has the key, not whether its value is filled. With a chosen name of "" and no chosen phone,
// the name stays empty while the phone becomes "0780" from the profile. Chosen data that is not a
// map is treated as if it had no keys.
TEST_F(WriteShapes, TheCourierNoticeNamesThePharmacyAsThePatientChoseIt) {
  // `name` labels the row in failure output; `name_` is the pharmacy name expected in the notice.
  // An expected QString() also matches an empty text, since Qt compares null and empty strings as
  // equal.
  struct Case {
    const char* name;
    QVariant selected;
    QVariantMap profile;
    QString name_;
    QString phone;
  };
  const QVariantMap profile{{QStringLiteral("pharmacy_name"), QStringLiteral("اسم الملف")},
                            {QStringLiteral("pharmacist_phone"), QStringLiteral("0780")}};
  const Case cases[] = {
      {"as chosen",
       QVariantMap{{QStringLiteral("name"), QStringLiteral("الاسم المختار")},
                   {QStringLiteral("phone"), QStringLiteral("0770")}},
       profile, QStringLiteral("الاسم المختار"), QStringLiteral("0770")},
      {"from the profile", QVariantMap{}, profile, QStringLiteral("اسم الملف"), QStringLiteral("0780")},
      {"data of another kind", QStringLiteral("x"), profile, QStringLiteral("اسم الملف"),
       QStringLiteral("0780")},
      {"an empty chosen name stays empty", QVariantMap{{QStringLiteral("name"), QString("")}}, profile,
       QString(), QStringLiteral("0780")},
      {"neither", QVariant(), QVariantMap{}, QString(), QString()},
  };
  for (const Case& c : cases) {
    QVariantMap data;
    // The invalid variant of the last row leaves the key out altogether, unlike the empty map,
    // which is present but has no entries.
    if (c.selected.isValid()) data.insert(QStringLiteral("selected_pharmacy_data"), c.selected);
    const CourierNotice notice = courierNoticeFor(OrderDocument::fromData(data), c.profile);
    EXPECT_EQ(notice.pharmacyName, c.name_) << c.name;
    EXPECT_EQ(notice.pharmacyPhone, c.phone) << c.name;
  }
}

TEST_F(WriteShapes, ArchiveClearingBatches) {
  // Builds an existing order document "orders/o<i>" that holds nothing but a status, the field by
  // which the orders are told apart here.
  auto order = [](int i, const QString& status) {
    return DocumentSnapshot(DocumentReference(QStringLiteral("orders/o%1").arg(i)), true,
                            {{QStringLiteral("status"), status}});
  };
  // Nothing to clear: one empty batch, whose commit confirms the clearing.
  QList<WriteBatch> batches = archiveClearingBatches({}, QStringLiteral("ph1"));
  // The size is asserted, not just expected, because the next line indexes the list and must not
  // run on an empty one.
  ASSERT_EQ(batches.size(), 1);
  EXPECT_TRUE(batches[0].isEmpty());

  // Only finished orders.
  batches =
      archiveClearingBatches({order(1, QStringLiteral("dispensed")), order(2, QStringLiteral("pending")),
                              order(3, QStringLiteral("canceled_by_patient"))},
                             QStringLiteral("ph1"));
  ASSERT_EQ(batches.size(), 1);
  // Order 2 is pending and gets no write, so the two writes are for o1 and o3, in the order given;
  // that is why index 1 is o3.
  ASSERT_EQ(batches[0].size(), 2);
  EXPECT_EQ(batches[0].writes()[1].reference.path(), QStringLiteral("orders/o3"));
  const auto& [field, value] = batches[0].writes()[0].fields.front();
  EXPECT_EQ(field.toString(), QStringLiteral("hidden_completed_for"));
  // An array union adds "ph1" to the field and keeps the entries already there, so one pharmacy's
  // clearing does not undo another's. Repeating it adds nothing, as the value is then already in
  // the array.
  const FieldValue expected{FieldValue::Kind::ArrayUnion, {QStringLiteral("ph1")}};
  EXPECT_EQ(value.value<FieldValue>(), expected);

  // More than the database takes in one batch.
  QList<DocumentSnapshot> many;
  // 1001 orders must fill two batches and leave one order for a third: 500 + 500 + 1. One order
  // fewer would fit into two batches and not show how a remainder is handled.
  for (int i = 0; i < 1001; ++i) many.push_back(order(i, QStringLiteral("delivered")));
  batches = archiveClearingBatches(many, QStringLiteral("ph1"));
  ASSERT_EQ(batches.size(), 3);
  EXPECT_EQ(batches[0].size(), WriteBatch::kMaxWrites);
  EXPECT_EQ(batches[1].size(), WriteBatch::kMaxWrites);
  EXPECT_EQ(batches[2].size(), 1);
}

TEST_F(WriteShapes, EventsReadInSlicesOf400WithOneTime) {
  QList<DocumentReference> events;
  // 401 is the smallest number that needs a second slice: e0 to e399 fill the first and e400
  // stands alone in the second.
  for (int i = 0; i < 401; ++i)
    events.push_back(DocumentReference(QStringLiteral("pharmacy_order_events/e%1").arg(i)));
  const QList<WriteBatch> batches = orderEventsReadBatches(events, at);
  ASSERT_EQ(batches.size(), 2);
  EXPECT_EQ(batches[0].size(), 400);
  ASSERT_EQ(batches[1].size(), 1);
  EXPECT_EQ(batches[1].writes()[0].reference.path(), QStringLiteral("pharmacy_order_events/e400"));
  for (const WriteBatch& batch : batches)
    for (const auto& write : batch.writes()) {
      // The loop below compares only fields that exist, so a write without fields would pass it;
      // the count closes that gap. Of the two fields, `read` must be true and the other must hold
      // the text of `at`, the same in both batches.
      ASSERT_EQ(write.fields.size(), 2u);
      for (const auto& [field, value] : write.fields)
        EXPECT_EQ(value, field.toString() == u"read" ? QVariant(true) : QVariant(atText));
    }
  // No events give no batch at all. This differs from archiveClearingBatches, where an empty input
  // still gives one batch to commit.
  EXPECT_TRUE(orderEventsReadBatches({}, at).isEmpty());
}

TEST_F(WriteShapes, DeliveryCancellationEventsReadAtTheServersTime) {
  // Builds an unread event document of the given type; the type is what decides whether it gets a
  // write.
  auto event = [](const QString& id, const QString& type) {
    return DocumentSnapshot(DocumentReference(QStringLiteral("pharmacy_order_events/") + id), true,
                            {{QStringLiteral("type"), type}, {QStringLiteral("read"), false}});
  };
  // When no event has the wanted type, the result is an empty list, not a list with an empty
  // batch.
  EXPECT_TRUE(
      deliveryCancellationEventsReadBatches({event(QStringLiteral("e1"), QStringLiteral("order_canceled"))})
          .isEmpty());
  // The wanted event stands between two others, so picking by position, first or last, would not
  // find e2.
  const QList<WriteBatch> batches = deliveryCancellationEventsReadBatches(
      {event(QStringLiteral("e1"), QStringLiteral("order_canceled")),
       event(QStringLiteral("e2"), QStringLiteral("delivery_cancellation_requested")),
       event(QStringLiteral("e3"), QStringLiteral("selected_elsewhere"))});
  ASSERT_EQ(batches.size(), 1);
  ASSERT_EQ(batches[0].size(), 1);
  const auto& write = batches[0].writes()[0];
  EXPECT_EQ(write.reference.path(), QStringLiteral("pharmacy_order_events/e2"));
  // Apart from `read`, a field must hold the server timestamp marker, which the database replaces
  // with its own time on commit. That is why this function takes no time, whereas
  // orderEventsReadBatches is given `at`.
  for (const auto& [field, value] : write.fields) {
    if (field.toString() == u"read")
      EXPECT_EQ(value, QVariant(true));
    else
      EXPECT_EQ(value.value<FieldValue>().kind, FieldValue::Kind::ServerTimestamp)
          << field.toString().toStdString();
  }
}

}  // namespace
}  // namespace vantor
