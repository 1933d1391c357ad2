// Reading the desk's records as the backend, the patients' client and older program versions
// left them: missing fields, values of another kind, and the rules that decide which list an
// order belongs to.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "desk/records/order_document.h"
#include "desk/records/order_event.h"
#include "desk/records/order_filters.h"
#include "desk/records/order_private_contact.h"
#include "desk/records/order_status.h"
#include "desk/records/public_stats.h"

namespace vantor {
namespace {

using firestore::DocumentReference;
using firestore::DocumentSnapshot;

// The records in these tests are built in memory from plain maps, so no cloud or sign-in is
// involved and the two ids only have to differ from each other.
const QString kMe = QStringLiteral("pharmacyMe");
const QString kOther = QStringLiteral("pharmacyOther");

// A field stored as null: a valid QVariant that holds nullptr. It differs from a default QVariant,
// which is invalid and stands for a field that is not there. Several tables below depend on this
// difference.
QVariant null() { return QVariant::fromValue(nullptr); }

// The flag marks the document as existing. The tests of missing documents build their snapshots
// themselves, with false and an empty map.
DocumentSnapshot orderSnapshot(const QString& id, const QVariantMap& data) {
  return DocumentSnapshot(DocumentReference(QStringLiteral("orders/") + id), true, data);
}

TEST(OrderRecord, MissingFieldsTakeTheirDefaults) {
  const OrderDocument order = OrderDocument::fromSnapshot(orderSnapshot(QStringLiteral("doc1"), {}));
  // With no order_id in the data, the identifier is taken from the document's own path.
  EXPECT_EQ(order.orderId, QStringLiteral("doc1"));
  EXPECT_EQ(order.reference.path(), QStringLiteral("orders/doc1"));
  EXPECT_EQ(order.status, QString());
  EXPECT_EQ(order.statusGroup(), OrderStatusGroup::None);
  // The second member tells a default from a stored text that happens to read the same. The
  // governorate's default is in the feminine form and the other two in the masculine, so the texts
  // are not interchangeable.
  EXPECT_EQ(order.governorateShown(), (ShownText{QStringLiteral("غير محددة"), true}));
  EXPECT_EQ(order.patientDisplayNameShown(), (ShownText{QStringLiteral("غير محدد"), true}));
  EXPECT_EQ(order.patientAreaAddressShown(), (ShownText{QStringLiteral("غير محدد"), true}));
  EXPECT_FALSE(order.opaqueOrderId);
  EXPECT_FALSE(order.deliveryRequested);
  EXPECT_FALSE(order.deliveryNowRequested);
  EXPECT_FALSE(order.isInDeliveryMode());
  EXPECT_FALSE(order.hasPrescription());
  EXPECT_TRUE(order.selectedPharmacyId.isEmpty());
  // An empty pharmacist id must not match an order for which no pharmacy is selected, even though
  // both sides are empty texts.
  EXPECT_FALSE(order.isSelectedFor(QString()));
  // An absent name is an empty optional. A name stored as an empty text is a different case,
  // checked in StoredTextsAreShownAsTheyStand.
  EXPECT_FALSE(order.selectedPharmacyData.name.has_value());
  EXPECT_TRUE(order.ignoredBy.isEmpty());
  EXPECT_TRUE(order.respondedPharmacyIds.isEmpty());
  EXPECT_TRUE(order.hiddenCompletedFor.isEmpty());
  EXPECT_FALSE(order.hasSelectedSubMessage());
  EXPECT_FALSE(order.hasSelectedAt());
  EXPECT_FALSE(order.operationDate().isValid());
  EXPECT_EQ(order.pharmacistArchiveNote, QString());
}

TEST(OrderRecord, ValuesOfAnotherKindCountAsTheirDefault) {
  // No value is converted to the expected kind: 1 and the text "true" are not a Boolean true, and
  // a single text is not a list with one entry. Each wrong value has to give the same result as a
  // missing field, and none may make the reading fail.
  const QVariantMap data{
      {QStringLiteral("status"), 5},
      {QStringLiteral("opaque_order_id"), QStringLiteral("true")},
      {QStringLiteral("delivery_requested"), 1},
      {QStringLiteral("delivery_now_requested"), QStringLiteral("true")},
      {QStringLiteral("ignored_by"), kMe},
      {QStringLiteral("responded_pharmacy_ids"), QVariantMap{{kMe, true}}},
      {QStringLiteral("hidden_completed_for"), kMe},
      {QStringLiteral("selected_pharmacy_data"), QStringLiteral("delivery_selected")},
      {QStringLiteral("selected_pharmacy_id"), 7},
      {QStringLiteral("order_governorate"), QVariantList{QStringLiteral("بغداد")}},
      {QStringLiteral("patient_display_name"), null()},
      {QStringLiteral("patient_area_address"), true},
      {QStringLiteral("prescription_path"), QVariantMap{}},
      {QStringLiteral("selected_sub_message"), QStringLiteral("   ")},
      {QStringLiteral("selected_at"), QStringLiteral("  ")},
  };
  const OrderDocument order = OrderDocument::fromSnapshot(orderSnapshot(QStringLiteral("doc2"), data));
  EXPECT_EQ(order.statusGroup(), OrderStatusGroup::None);
  EXPECT_FALSE(order.opaqueOrderId);
  EXPECT_FALSE(order.deliveryRequested);
  EXPECT_FALSE(order.isInDeliveryMode());
  // These three fields hold exactly this pharmacy's id, but as a text or as a map key. A reader
  // that searched the text or the keys would find it, so the checks insist on a real list.
  EXPECT_FALSE(order.isIgnoredBy(kMe));
  EXPECT_FALSE(order.hasReplyFrom(kMe));
  EXPECT_FALSE(order.isHiddenFromArchiveOf(kMe));
  EXPECT_FALSE(order.selectedPharmacyData.deliverySelected);
  // The number 7 is not turned into the text "7" when ids are compared, unlike an address or an
  // order_id, where a number is accepted as text.
  EXPECT_FALSE(order.isSelectedFor(QStringLiteral("7")));
  EXPECT_TRUE(order.governorateShown().isDefault);
  EXPECT_TRUE(order.patientDisplayNameShown().isDefault);
  // The address field holds true. A number would be shown as text, as the next test does with 42,
  // but a Boolean counts as missing.
  EXPECT_TRUE(order.patientAreaAddressShown().isDefault);
  EXPECT_FALSE(order.hasPrescription());
  // A text made of blanks alone counts as no message, and the same goes for the selection time
  // below.
  EXPECT_FALSE(order.hasSelectedSubMessage());
  EXPECT_FALSE(order.hasSelectedAt());
}

TEST(OrderRecord, StoredTextsAreShownAsTheyStand) {
  const QVariantMap data{
      {QStringLiteral("order_governorate"), QStringLiteral("الكل")},
      {QStringLiteral("patient_display_name"), QStringLiteral("<b>علي</b>")},
      {QStringLiteral("patient_area_address"), 42},
      {QStringLiteral("ignored_by"), QVariantList{kOther, 3, kMe}},
      {QStringLiteral("selected_pharmacy_data"), QVariantMap{{QStringLiteral("delivery_selected"), true},
                                                             {QStringLiteral("name"), QStringLiteral("")}}},
  };
  const OrderDocument order = OrderDocument::fromData(data);
  // The value for all governorates is an ordinary stored text here: it is shown unchanged and not
  // marked as a default.
  EXPECT_EQ(order.governorateShown(), (ShownText{QStringLiteral("الكل"), false}));
  // Reading neither strips nor escapes markup, so code that displays the name receives the tags as
  // they were stored.
  EXPECT_EQ(order.patientDisplayNameShown(), (ShownText{QStringLiteral("<b>علي</b>"), false}));
  EXPECT_EQ(order.patientAreaAddressShown(), (ShownText{QStringLiteral("42"), false}));
  EXPECT_TRUE(order.isIgnoredBy(kMe));
  // The entry 3 is left out because it is not a text. The remaining ids keep their order.
  EXPECT_EQ(order.ignoredBy, (QStringList{kOther, kMe}));
  EXPECT_TRUE(order.selectedPharmacyData.deliverySelected);
  // The name is stored but empty. Had it been read as absent, the comparison would fail, since an
  // empty optional does not equal a QString.
  EXPECT_EQ(order.selectedPharmacyData.name, QString());
  EXPECT_FALSE(order.selectedPharmacyData.phone.has_value());
  // A record made from a map alone has no document behind it, so a write cannot take its address
  // from it.
  EXPECT_FALSE(order.reference.isValid());
}

// First means first in a fixed order of fields, not the earliest date. As the rows show,
// dispensed_at goes before no_show_at, and no_show_at and delivery_cancellation_confirmed_at each
// go before selected_at.
TEST(OrderRecord, TheArchiveDateIsTheFirstDatePresent) {
  struct Case {
    const char* name;
    QVariantMap data;
    QString expected;  // empty: none
  };
  // The four texts differ, so the result shows which field was used.
  const QString dispensed = QStringLiteral("2026-12-14T18:35:07.123");
  const QString noShow = QStringLiteral("2026-12-13T10:00:00.000");
  const QString confirmed = QStringLiteral("2026-12-12T09:00:00.000");
  const QString selected = QStringLiteral("2026-12-11T08:00:00.000");
  // A null dispensed_at is passed over and selected_at is taken. out_for_delivery_at is not among
  // the fields considered: the last row fills only that one and expects no date.
  const Case cases[] = {
      {"all four",
       {{"dispensed_at", dispensed}, {"no_show_at", noShow}, {"selected_at", selected}},
       dispensed},
      {"dispensed after a no-show keeps no_show_at",
       {{"no_show_at", noShow}, {"dispensed_at", dispensed}},
       dispensed},
      {"not collected", {{"no_show_at", noShow}, {"selected_at", selected}}, noShow},
      {"cancellation",
       {{"delivery_cancellation_confirmed_at", confirmed}, {"selected_at", selected}},
       confirmed},
      {"null skipped", {{"dispensed_at", null()}, {"selected_at", selected}}, selected},
      {"none", {{"out_for_delivery_at", dispensed}}, QString()},
  };
  for (const Case& c : cases) {
    const QVariant date = OrderDocument::fromData(c.data).operationDate();
    // An invalid QVariant is turned into an empty text, which is how the table writes that there
    // is no date.
    EXPECT_EQ(date.isValid() ? date.toString() : QString(), c.expected) << c.name;
  }
}

TEST(OrderRecord, IdentifierIsOrderIdElseTheDocumentIdentifier) {
  struct Case {
    const char* name;
    QVariantMap data;
    QString documentId;
    QString expected;
  };
  // Absent, null and map values fall back to the document identifier. An empty text does not: it
  // counts as present, so with the document d1 the result is still empty. The number 42 gives the
  // text "42".
  const Case cases[] = {
      {"order_id", {{"order_id", QStringLiteral("o1")}}, QStringLiteral("d1"), QStringLiteral("o1")},
      {"absent", {}, QStringLiteral("d1"), QStringLiteral("d1")},
      {"null", {{"order_id", null()}}, QStringLiteral("d1"), QStringLiteral("d1")},
      {"empty text stays empty", {{"order_id", QString("")}}, QStringLiteral("d1"), QString()},
      {"number", {{"order_id", 42}}, QStringLiteral("d1"), QStringLiteral("42")},
      {"map", {{"order_id", QVariantMap{}}}, QStringLiteral("d1"), QStringLiteral("d1")},
      {"data map alone", {}, QString(), QString()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orderIdentifier(c.data, c.documentId), c.expected) << c.name;
    // The last row has no document identifier and so cannot be made into a snapshot. For the
    // others, the free function and the record must give the same answer.
    if (!c.documentId.isEmpty()) {
      EXPECT_EQ(OrderDocument::fromSnapshot(orderSnapshot(c.documentId, c.data)).orderId, c.expected)
          << c.name;
    }
  }
}

TEST(OrderStatusGroups, EachStatusBelongsToOneList) {
  // Statuses are compared exactly. A capital letter, a trailing blank or the spelling with a
  // double l gives None, and an order in that group appears in none of the lists.
  const std::pair<QString, OrderStatusGroup> cases[] = {
      {QStringLiteral("pending"), OrderStatusGroup::Feed},
      {QStringLiteral("selected_by_patient"), OrderStatusGroup::Open},
      {QStringLiteral("out_for_delivery"), OrderStatusGroup::Open},
      {QStringLiteral("delivery_cancellation_requested"), OrderStatusGroup::Open},
      {QStringLiteral("dispensed"), OrderStatusGroup::Final},
      {QStringLiteral("delivered"), OrderStatusGroup::Final},
      {QStringLiteral("no_show"), OrderStatusGroup::Final},
      {QStringLiteral("canceled_by_patient"), OrderStatusGroup::Final},
      {QStringLiteral("cancelled_by_patient"), OrderStatusGroup::None},
      {QStringLiteral("Dispensed"), OrderStatusGroup::None},
      {QStringLiteral("dispensed "), OrderStatusGroup::None},
      {QString(), OrderStatusGroup::None},
  };
  for (const auto& [status, group] : cases)
    EXPECT_EQ(orderStatusGroup(status), group) << status.toStdString();
}

TEST(DeliveryMode, EitherTheSelectedDeliveryOrTheRequestForDelivery) {
  // Delivery mode follows from either of two flags: delivery_selected inside
  // selected_pharmacy_data, or delivery_now_requested on the order itself.
  struct Case {
    const char* name;
    QVariantMap data;
    bool expected;
  };
  const QVariantMap deliverySelected{{QStringLiteral("delivery_selected"), true}};
  const QVariantMap pickUp{{QStringLiteral("delivery_selected"), false}};
  // One flag is enough. With delivery_selected false and delivery_now_requested true the answer is
  // true; with both false it is false. When selected_pharmacy_data is a text, only the second flag
  // can count, even if the text spells out the first. delivery_requested on its own has no effect.
  const Case cases[] = {
      {"delivery selected", {{"selected_pharmacy_data", deliverySelected}}, true},
      {"delivery asked for, pick-up selected",
       {{"selected_pharmacy_data", pickUp}, {"delivery_now_requested", true}},
       true},
      {"pick-up", {{"selected_pharmacy_data", pickUp}, {"delivery_now_requested", false}}, false},
      {"data is a text, no delivery asked for",
       {{"selected_pharmacy_data", QStringLiteral("{delivery_selected: true}")}},
       false},
      {"data is a text, delivery asked for",
       {{"selected_pharmacy_data", QStringLiteral("x")}, {"delivery_now_requested", true}},
       true},
      {"flag held as text",
       {{"selected_pharmacy_data",
         QVariantMap{{QStringLiteral("delivery_selected"), QStringLiteral("true")}}}},
       false},
      {"only a preference for delivery", {{"delivery_requested", true}}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    // The rule can be asked of the raw map and of the record. Checking both on each row keeps the
    // two from drifting apart.
    EXPECT_EQ(isInDeliveryMode(c.data), c.expected) << c.name;
    EXPECT_EQ(OrderDocument::fromData(c.data).isInDeliveryMode(), c.expected) << c.name;
  }
}

// An order passes when three things hold together: its status is pending, this pharmacy is not in
// ignored_by, and its governorate matches the pharmacy's or stands for all of them.
TEST(FeedFilter, PendingNotHiddenAndAddressedToThePharmacy) {
  struct Case {
    const char* name;
    QVariantMap order;
    QVariantMap profile;
    bool expected;
  };
  // Takes the map by value and adds the status to that copy. The two rows about the status itself
  // are written out without it, because it would overwrite or supply the very field they test.
  auto pending = [](QVariantMap extra) {
    extra.insert(QStringLiteral("status"), QStringLiteral("pending"));
    return extra;
  };
  const QVariantMap baghdad{{QStringLiteral("pharmacy_governorate"), QStringLiteral("بغداد")}};
  const QVariantMap wasit{{QStringLiteral("pharmacy_governorate"), QStringLiteral("واسط")}};
  const QVariantMap noGovernorate;
  // A missing governorate counts as Wasit on both sides. An order without one therefore reaches a
  // pharmacy in Wasit and a pharmacy without one, but not a pharmacy in Baghdad; a Baghdad order
  // does not reach a pharmacy without one. Null counts as missing, whereas a map does not and
  // matches nothing, not even Wasit. Blanks around either name are ignored.
  const Case cases[] = {
      {"own governorate", pending({{"order_governorate", QStringLiteral("بغداد")}}), baghdad, true},
      {"all governorates", pending({{"order_governorate", QStringLiteral("الكل")}}), baghdad, true},
      {"another governorate", pending({{"order_governorate", QStringLiteral("البصرة")}}), baghdad, false},
      {"order without governorate, pharmacy in Wasit", pending({}), wasit, true},
      {"order without governorate, pharmacy without", pending({}), noGovernorate, true},
      {"order without governorate, pharmacy in Baghdad", pending({}), baghdad, false},
      {"null governorate counts as absent", pending({{"order_governorate", null()}}), wasit, true},
      {"Baghdad order, pharmacy without governorate",
       pending({{"order_governorate", QStringLiteral("بغداد")}}), noGovernorate, false},
      {"blanks around the order's governorate", pending({{"order_governorate", QStringLiteral("  واسط ")}}),
       wasit, true},
      {"blanks around the pharmacy's governorate", pending({{"order_governorate", QStringLiteral("واسط")}}),
       QVariantMap{{QStringLiteral("pharmacy_governorate"), QStringLiteral(" واسط  ")}}, true},
      {"governorate of another kind", pending({{"order_governorate", QVariantMap{}}}), wasit, false},
      {"hidden by this pharmacy",
       pending({{"order_governorate", QStringLiteral("بغداد")}, {"ignored_by", QVariantList{kOther, kMe}}}),
       baghdad, false},
      {"hidden by another pharmacy",
       pending({{"order_governorate", QStringLiteral("بغداد")}, {"ignored_by", QVariantList{kOther}}}),
       baghdad, true},
      {"ignored_by holding a text hides nothing",
       pending({{"order_governorate", QStringLiteral("بغداد")}, {"ignored_by", kMe}}), baghdad, true},
      {"selected already",
       {{"status", QStringLiteral("selected_by_patient")}, {"order_governorate", QStringLiteral("بغداد")}},
       baghdad,
       false},
      {"no status", {{"order_governorate", QStringLiteral("بغداد")}}, baghdad, false},
  };
  // The filter is bound to the pharmacy's id and profile once, and then judges raw order data.
  for (const Case& c : cases) EXPECT_EQ(FeedFilter(kMe, c.profile).accepts(c.order), c.expected) << c.name;
}

TEST(OrderListFilters, OpenOrdersAndTheArchive) {
  struct Case {
    const char* name;
    QVariantMap order;
    QString pharmacistId;
    bool open;
    bool archived;
  };
  // Adds the status, and this pharmacy as the selected one, so that a row only lists what is
  // special about it.
  auto order = [](const QString& status, QVariantMap extra = {}) {
    extra.insert(QStringLiteral("status"), status);
    // insert replaces an existing value, so without this check the row for another pharmacy would
    // silently become one for this pharmacy.
    if (!extra.contains(QStringLiteral("selected_pharmacy_id")))
      extra.insert(QStringLiteral("selected_pharmacy_id"), kMe);
    return extra;
  };
  // No row is in both lists, and some are in neither: a pending order, an unknown spelling of the
  // status, an order of another pharmacy, or one this pharmacy has cleared. The last row bypasses
  // the helper, which would fill in a selected pharmacy; it shows that an empty pharmacist id does
  // not match a missing selection.
  const Case cases[] = {
      {"selected", order(QStringLiteral("selected_by_patient")), kMe, true, false},
      {"out for delivery", order(QStringLiteral("out_for_delivery")), kMe, true, false},
      {"cancellation requested", order(QStringLiteral("delivery_cancellation_requested")), kMe, true, false},
      {"dispensed", order(QStringLiteral("dispensed")), kMe, false, true},
      {"delivered", order(QStringLiteral("delivered")), kMe, false, true},
      {"not collected", order(QStringLiteral("no_show")), kMe, false, true},
      {"cancellation confirmed", order(QStringLiteral("canceled_by_patient")), kMe, false, true},
      {"double-l cancellation is in no list", order(QStringLiteral("cancelled_by_patient")), kMe, false,
       false},
      {"pending", order(QStringLiteral("pending")), kMe, false, false},
      {"selected for another pharmacy",
       order(QStringLiteral("dispensed"), {{"selected_pharmacy_id", kOther}}), kMe, false, false},
      {"cleared by this pharmacy",
       order(QStringLiteral("dispensed"), {{"hidden_completed_for", QVariantList{kOther, kMe}}}), kMe, false,
       false},
      {"cleared by another pharmacy only",
       order(QStringLiteral("dispensed"), {{"hidden_completed_for", QVariantList{kOther}}}), kMe, false,
       true},
      {"hidden_completed_for holding a text",
       order(QStringLiteral("no_show"), {{"hidden_completed_for", kMe}}), kMe, false, true},
      {"no pharmacy selected, no pharmacist",
       {{"status", QStringLiteral("dispensed")}},
       QString(),
       false,
       false},
  };
  for (const Case& c : cases) {
    // Both filters are asked on each row, so a status that moved from one list to the other, or
    // into both, would be noticed.
    EXPECT_EQ(passesOpenOrdersFilter(c.order, c.pharmacistId), c.open) << c.name;
    EXPECT_EQ(passesArchiveFilter(c.order, c.pharmacistId), c.archived) << c.name;
  }
}

TEST(OrderPrivateContactRecord, TextFormsAndTheFallbacksOfTheCard) {
  const OrderPrivateContact full = OrderPrivateContact::fromData({
      {QStringLiteral("patient_name"), QStringLiteral("علي حسن")},
      {QStringLiteral("patient_age"), 34},
      {QStringLiteral("patient_phone"), QStringLiteral("  07701234567 ")},
      {QStringLiteral("patient_address"), QStringLiteral("الكرادة")},
      {QStringLiteral("delivery_note"), QStringLiteral("  قرب الجامع \n")},
  });
  EXPECT_EQ(full.patientName, QStringLiteral("علي حسن"));
  EXPECT_EQ(full.patientAge, QStringLiteral("34"));
  // The phone is stored with blanks around it and comes out without them. The note below also
  // loses its trailing line break.
  EXPECT_EQ(full.whatsAppPhone(), QStringLiteral("07701234567"));
  EXPECT_EQ(full.deliveryNote, QStringLiteral("قرب الجامع"));
  EXPECT_FALSE(full.patientGovernorate.has_value());
  // The contact has no governorate of its own, so the caller's value is used. If the caller has
  // none either, the result stays absent rather than becoming an empty text.
  EXPECT_EQ(full.governorateOr(QStringLiteral("بغداد")), QStringLiteral("بغداد"));
  EXPECT_FALSE(full.governorateOr(std::nullopt).has_value());

  const OrderPrivateContact odd = OrderPrivateContact::fromData({
      {QStringLiteral("patient_age"), 34.0},
      {QStringLiteral("patient_phone"), null()},
      {QStringLiteral("patient_governorate"), QStringLiteral("البصرة")},
      {QStringLiteral("delivery_note"), QStringLiteral("   ")},
  });
  EXPECT_EQ(odd.patientAge, QStringLiteral("34"));
  // A null phone gives an empty text, so a caller can test for emptiness without handling null
  // separately.
  EXPECT_EQ(odd.whatsAppPhone(), QString());
  // A stored governorate wins over the one the caller offers.
  EXPECT_EQ(odd.governorateOr(QStringLiteral("بغداد")), QStringLiteral("البصرة"));
  EXPECT_EQ(odd.deliveryNote, QString());

  // A contact document that does not exist reads as an empty record and not as a failure.
  const OrderPrivateContact missing = OrderPrivateContact::fromSnapshot(
      DocumentSnapshot(DocumentReference(QStringLiteral("orders/o1/private/contact")), false, {}));
  EXPECT_TRUE(missing.isEmpty());
}

TEST(OrderEventRecord, KindsAndTheReadFlag) {
  struct Case {
    QVariantMap data;
    OrderEventKind kind;
    bool read;
  };
  // The type has to match exactly: another spelling, capital letters or a number give Other. An
  // event counts as read only when the field holds the Boolean true, so a missing flag and the
  // text "true" both leave it unread.
  const Case cases[] = {
      {{{"type", QStringLiteral("selected_elsewhere")}, {"read", false}},
       OrderEventKind::SelectedElsewhere,
       false},
      {{{"type", QStringLiteral("order_canceled")}, {"read", true}}, OrderEventKind::OrderCanceled, true},
      {{{"type", QStringLiteral("delivery_cancellation_requested")}},
       OrderEventKind::DeliveryCancellationRequested,
       false},
      {{{"type", QStringLiteral("order_cancelled")}, {"read", QStringLiteral("true")}},
       OrderEventKind::Other,
       false},
      {{{"type", QStringLiteral("Selected_Elsewhere")}}, OrderEventKind::Other, false},
      {{{"type", 3}}, OrderEventKind::Other, false},
  };
  for (const Case& c : cases) {
    const OrderEvent event = OrderEvent::fromSnapshot(
        DocumentSnapshot(DocumentReference(QStringLiteral("pharmacy_order_events/e1")), true, c.data));
    // The rows have no names, so the event's type identifies the failing one.
    EXPECT_EQ(event.kind(), c.kind) << event.type.toStdString();
    EXPECT_EQ(event.read, c.read) << event.type.toStdString();
    // None of the rows stores an identifier, so it has to come from the document's path.
    EXPECT_EQ(event.eventId, QStringLiteral("e1"));
  }
}

TEST(PublicStatsRecord, TheGovernoratesCountTruncatedOrNone) {
  struct Case {
    const char* name;
    QVariant counts;
    // An absent value means that there is no usable figure, which is kept apart from a count of
    // zero.
    std::optional<qint64> expected;
  };
  // Wraps a value as the count for the one governorate that the check below asks about.
  auto counts = [](const QVariant& value) { return QVariantMap{{QStringLiteral("بغداد"), value}}; };
  // Fractions are cut off towards zero, so 12.5 gives 12 and -0.5 gives 0 rather than -1. A value
  // of 1e30 is far beyond the range of qint64, roughly 9.2e18, and converting it or a NaN would be
  // undefined, so both give no count. Texts and Booleans are not converted: "12" is not 12 and
  // true is not 1.
  const Case cases[] = {
      {"whole number", counts(qint64(1200)), 1200},
      {"fraction cut off", counts(12.5), 12},
      {"whole double", counts(7.0), 7},
      {"negative fraction towards zero", counts(-0.5), 0},
      {"text", counts(QStringLiteral("12")), std::nullopt},
      {"Boolean", counts(true), std::nullopt},
      {"null", counts(null()), std::nullopt},
      {"not a number", counts(std::nan("")), std::nullopt},
      {"too large", counts(1e30), std::nullopt},
      {"another governorate only", QVariantMap{{QStringLiteral("البصرة"), 5}}, std::nullopt},
      {"not a map", QVariantList{5}, std::nullopt},
      {"absent", QVariant(), std::nullopt},
  };
  for (const Case& c : cases) {
    QVariantMap data;
    // The absent row holds an invalid QVariant, and for it the field is left out of the map
    // altogether instead of being stored with an empty value.
    if (c.counts.isValid()) data.insert(QStringLiteral("active_patients_by_governorate"), c.counts);
    EXPECT_EQ(PublicStats::fromData(data).activePatients(QStringLiteral("بغداد")), c.expected) << c.name;
  }
  // When the statistics document does not exist, asking for a governorate gives no value instead
  // of failing.
  const PublicStats missing = PublicStats::fromSnapshot(
      DocumentSnapshot(DocumentReference(QStringLiteral("app_stats/public")), false, {}));
  EXPECT_FALSE(missing.activePatients(QStringLiteral("بغداد")).has_value());
}

}  // namespace
}  // namespace vantor
