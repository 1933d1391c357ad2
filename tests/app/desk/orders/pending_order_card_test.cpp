// What a selected order's card shows, for each open status, delivery mode and state of the
// patient's contact.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/app_translations.h"
#include "core/text_utils.h"
#include "core/vantor_app.h"
#include "pending_order_card.h"

namespace vantor {
namespace {

using firestore::DocumentReference;
using firestore::DocumentSnapshot;

const QString kSelected = QStringLiteral("selected_by_patient");
const QString kOut = QStringLiteral("out_for_delivery");
const QString kCancel = QStringLiteral("delivery_cancellation_requested");

enum class Delivery { None, Chosen, AskedNow, DataNotAMap };
enum class Contact { Loading, Failed, Full, Empty };

DocumentSnapshot orderSnapshot(const QString& status, Delivery delivery, QVariantMap extra = {}) {
  QVariantMap data{{"status", status},
                   {"order_id", "o-1"},
                   {"selected_pharmacy_id", "p1"},
                   {"order_governorate", "البصرة"},
                   {"selected_pharmacy_data", QVariantMap{{"name", "صيدلية النور"}}}};
  if (delivery == Delivery::Chosen)
    data["selected_pharmacy_data"] = QVariantMap{{"name", "صيدلية النور"}, {"delivery_selected", true}};
  if (delivery == Delivery::AskedNow) data["delivery_now_requested"] = true;
  if (delivery == Delivery::DataNotAMap) data["selected_pharmacy_data"] = "delivery_selected";
  for (auto it = extra.begin(); it != extra.end(); ++it) data[it.key()] = it.value();
  return DocumentSnapshot(DocumentReference("orders/doc-1"), true, data);
}

void setContact(PendingOrderCard& card, Contact contact) {
  if (contact == Contact::Failed) card.setContactFailed();
  if (contact == Contact::Full) {
    card.setContact(OrderPrivateContact::fromData({{"patient_name", "علي حسن"},
                                                   {"patient_age", 34},
                                                   {"patient_phone", "07711112222"},
                                                   {"patient_governorate", "بغداد"},
                                                   {"patient_address", "الكرادة، شارع 62"},
                                                   {"delivery_note", "  الطابق الثاني "}}));
  }
  if (contact == Contact::Empty) card.setContact(OrderPrivateContact::fromData({{"delivery_note", "   "}}));
}

TEST(PendingOrderCard, ShowsWhatEachStatusDeliveryModeAndContactCallFor) {
  const QString chosen = QStringLiteral("تم اختيارك من قبل المريض");
  const QString cancelAsked = QStringLiteral("المريض طلب إلغاء التوصيل");
  const QString dispensed = QStringLiteral("تم صرف العلاج");
  const QString courier = QStringLiteral("تم إرسال الطلب عن طريق المندوب");
  const QString waiting = QStringLiteral("بانتظار تأكيد استلام المريض");
  const struct Case {
    QString status;
    Delivery delivery;
    Contact contact;
    QString header;
    bool waitingLine;
    bool deliveryChip;
    bool withdrawal;
    bool notCollected;
    bool dispensingEnabled;
    QString dispensingLabel;
  } cases[] = {
      {kSelected, Delivery::None, Contact::Full, chosen, false, false, true, true, true, dispensed},
      {kSelected, Delivery::Chosen, Contact::Loading, chosen, false, true, true, false, true, courier},
      {kSelected, Delivery::AskedNow, Contact::Failed, chosen, false, true, true, false, true, courier},
      {kSelected, Delivery::DataNotAMap, Contact::Empty, chosen, false, false, true, true, true, dispensed},
      {kOut, Delivery::Chosen, Contact::Empty, chosen, true, true, false, false, false, waiting},
      // Out for delivery without delivery mode: still "the patient did not come".
      {kOut, Delivery::None, Contact::Full, chosen, true, false, false, true, false, waiting},
      {kCancel, Delivery::Chosen, Contact::Full, cancelAsked, false, true, false, false, false, courier},
      {kCancel, Delivery::None, Contact::Failed, cancelAsked, false, false, false, false, false, dispensed},
      {kCancel, Delivery::AskedNow, Contact::Loading, cancelAsked, false, true, false, false, false, courier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status.toStdString() + " delivery " + std::to_string(int(c.delivery)) + " contact " +
                 std::to_string(int(c.contact)));
    PendingOrderCard card(orderSnapshot(c.status, c.delivery));
    setContact(card, c.contact);
    EXPECT_EQ(card.documentId(), "doc-1");
    EXPECT_EQ(card.orderId(), "o-1");
    EXPECT_EQ(card.headerTitle(), c.header);
    EXPECT_EQ(card.showsWaitingLine(), c.waitingLine);
    EXPECT_EQ(card.deliveryMode(), c.deliveryChip);
    EXPECT_EQ(card.cancellationRequested(), c.status == kCancel);
    EXPECT_EQ(card.offersWithdrawal(), c.withdrawal);
    EXPECT_EQ(card.offersNotCollected(), c.notCollected);
    EXPECT_EQ(card.dispensingEnabled(), c.dispensingEnabled);
    EXPECT_EQ(card.dispensingLabel(), c.dispensingLabel);

    switch (c.contact) {
      case Contact::Loading:
        EXPECT_EQ(card.contactState(), PendingOrderCard::ContactState::Loading);
        break;
      case Contact::Failed:
        EXPECT_EQ(card.contactState(), PendingOrderCard::ContactState::Failed);
        break;
      case Contact::Full:
        EXPECT_EQ(card.contactState(), PendingOrderCard::ContactState::Loaded);
        // The patient's values stand isolated from the labels; the phone reads left to right.
        EXPECT_EQ(card.contactName(), QStringLiteral("المريض: ") + isolatedText(QStringLiteral("علي حسن")));
        EXPECT_EQ(card.contactAge(),
                  QStringLiteral("العمر: ") + isolatedText(QStringLiteral("34")) + QStringLiteral(" سنة"));
        EXPECT_EQ(card.contactPhone(),
                  QStringLiteral("الهاتف: ") + isolatedPhone(QStringLiteral("07711112222")));
        EXPECT_EQ(card.contactGovernorate(),
                  QStringLiteral("المحافظة: ") + isolatedText(QStringLiteral("بغداد")));
        EXPECT_EQ(card.contactAddress(),
                  QStringLiteral("العنوان المباشر: ") + isolatedText(QStringLiteral("الكرادة، شارع 62")));
        EXPECT_EQ(card.contactDeliveryNote(),
                  QStringLiteral("ملاحظة التوصيل: ") + isolatedText(QStringLiteral("الطابق الثاني")));
        break;
      case Contact::Empty:
        // Every absent field says so; the governorate falls back to the order's; a blank note
        // shows no line.
        EXPECT_EQ(card.contactName(), QStringLiteral("المريض: غير متوفر"));
        EXPECT_EQ(card.contactAge(), QStringLiteral("العمر: غير متوفر سنة"));
        EXPECT_EQ(card.contactPhone(), QStringLiteral("الهاتف: غير متوفر"));
        EXPECT_EQ(card.contactGovernorate(),
                  QStringLiteral("المحافظة: ") + isolatedText(QStringLiteral("البصرة")));
        EXPECT_EQ(card.contactAddress(), QStringLiteral("العنوان المباشر: غير متوفر"));
        EXPECT_EQ(card.contactDeliveryNote(), QString());
        break;
    }
  }
}

TEST(PendingOrderCard, DateSubMessageAndGovernorateLines) {
  const struct {
    QVariantMap extra;
    QString dateLine;
    QString subMessage;
    QString governorate;
  } cases[] = {
      {{}, QString(), QString(), QStringLiteral("المحافظة: ") + isolatedText(QStringLiteral("البصرة"))},
      {{{"selected_at", "2024-05-01T10:05:00.000"}, {"selected_sub_message", "   "}},
       QStringLiteral("تاريخ العملية: 2024-05-01  10:05"),
       QString(),
       QStringLiteral("المحافظة: ") + isolatedText(QStringLiteral("البصرة"))},
      // A date that is no date is shown as stored; the extra line goes through the texts.
      {{{"selected_at", "أمس"},
        {"selected_sub_message", "المريض في طريقه إليك"},
        {"order_governorate", QVariant()}},
       QStringLiteral("تاريخ العملية: أمس"),
       isolatedText(QStringLiteral("المريض في طريقه إليك")),
       QStringLiteral("المحافظة: غير محددة")},
  };
  for (const auto& c : cases) {
    QVariantMap extra = c.extra;
    QVariantMap data = orderSnapshot(kSelected, Delivery::None, extra).data();
    if (extra.contains("order_governorate") && !extra.value("order_governorate").isValid())
      data.remove("order_governorate");
    PendingOrderCard card(DocumentSnapshot(DocumentReference("orders/doc-1"), true, data));
    card.setContact(OrderPrivateContact::fromData({}));
    EXPECT_EQ(card.dateLine(), c.dateLine);
    EXPECT_EQ(card.headerSubMessage(), c.subMessage);
    EXPECT_EQ(card.contactGovernorate(), c.governorate);
  }
}

TEST(PendingOrderCard, TextsFollowTheLanguageButStoredValuesStayAsStored) {
  PendingOrderCard card(orderSnapshot(kCancel, Delivery::Chosen));
  card.setContact(OrderPrivateContact::fromData({{"patient_name", "المريض علي"}}));
  QSignalSpy texts(&card, &PendingOrderCard::textsChanged);
  VantorApp::instance().assignLanguageCode(QStringLiteral("ku"));
  EXPECT_GE(texts.count(), 1);
  EXPECT_EQ(card.headerTitle(), AppTranslations::toKurdish(QStringLiteral("المريض طلب إلغاء التوصيل")));
  EXPECT_NE(card.headerTitle(), QStringLiteral("المريض طلب إلغاء التوصيل"));
  // The label changes, the patient's own name (which holds a word of the table) does not.
  EXPECT_TRUE(card.contactName().endsWith(isolatedText(QStringLiteral("المريض علي"))));
  EXPECT_EQ(card.contactName(), AppTranslations::toKurdish(QStringLiteral("المريض: ")) +
                                    isolatedText(QStringLiteral("المريض علي")));
  VantorApp::instance().assignLanguageCode(QStringLiteral("ar"));
}

// A patient who wrapped the phone and the address in a right-to-left override: each value stands
// in its own isolate, without the override, after its label; the raw number is kept for the
// treatment recommendation.
TEST(PendingOrderCard, PatientTextCannotReorderTheLabels) {
  const QString rlo(QChar(0x202E)), pdf(QChar(0x202C));
  const QString lri(QChar(0x2066)), fsi(QChar(0x2068)), pdi(QChar(0x2069));
  PendingOrderCard card(orderSnapshot(kSelected, Delivery::Chosen,
                                      {{"selected_sub_message", rlo + QStringLiteral("سأتصل قبل الوصول")}}));
  card.setContact(OrderPrivateContact::fromData({{"patient_name", QStringLiteral("علي") + pdi},
                                                 {"patient_phone", rlo + QStringLiteral("07711112222") + pdf},
                                                 {"patient_address", rlo + QStringLiteral("شارع 62، بيت 5")},
                                                 {"delivery_note", QStringLiteral("الطابق ") + rlo + "2"}}));
  EXPECT_EQ(card.contactPhone(), QStringLiteral("الهاتف: ") + lri + QStringLiteral("07711112222") + pdi);
  EXPECT_EQ(card.contactAddress(),
            QStringLiteral("العنوان المباشر: ") + fsi + QStringLiteral("شارع 62، بيت 5") + pdi);
  EXPECT_EQ(card.contactName(), QStringLiteral("المريض: ") + fsi + QStringLiteral("علي") + pdi);
  EXPECT_EQ(card.contactDeliveryNote(),
            QStringLiteral("ملاحظة التوصيل: ") + fsi + QStringLiteral("الطابق 2") + pdi);
  EXPECT_EQ(card.headerSubMessage(), fsi + QStringLiteral("سأتصل قبل الوصول") + pdi);
  EXPECT_EQ(card.contact()->whatsAppPhone(), rlo + QStringLiteral("07711112222") + pdf);
}

TEST(PendingOrderCard, StaysBusyFromAWriteUntilTheOrderMovesOn) {
  PendingOrderCard card(orderSnapshot(kSelected, Delivery::Chosen));
  card.beginWrite();
  EXPECT_TRUE(card.busy());
  EXPECT_FALSE(card.dispensingEnabled());
  card.writeDone();  // taken by the database, the list has not shown it yet
  EXPECT_TRUE(card.busy());
  card.update(orderSnapshot(kSelected, Delivery::Chosen, {{"selected_sub_message", "x"}}));
  EXPECT_TRUE(card.busy());  // another change of the same status
  card.update(orderSnapshot(kOut, Delivery::Chosen));
  EXPECT_FALSE(card.busy());
  EXPECT_FALSE(card.dispensingEnabled());

  // The new status came before the write's answer; a failed write frees the card at once.
  PendingOrderCard early(orderSnapshot(kSelected, Delivery::None));
  early.beginWrite();
  early.update(orderSnapshot(kOut, Delivery::None));
  early.writeDone();
  EXPECT_FALSE(early.busy());
  early.beginWrite();
  early.writeFailed();
  EXPECT_FALSE(early.busy());
}

}  // namespace
}  // namespace vantor
