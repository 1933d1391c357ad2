// The archive of finished orders against the local cloud: what its cards and details show,
// recording a not-collected order as dispensed, and clearing an archive of any size.
#include <gtest/gtest.h>

#include <numeric>

#include "completed_order_card.h"
#include "completed_orders_screen_state.h"
#include "core/text_utils.h"
#include "desk/records/record_queries.h"
#include "order_lists_fixture.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using firestore::DocumentReference;
using firestore::DocumentSnapshot;
using firestore::FirestoreException;
using testing::CountingDatabase;
using testing::OrderListsFixture;
using testing::spinFor;
using testing::spinUntil;

TEST(CompletedOrderCard, ShowsTheOutcomeOfEachFinalStatus) {
  const struct {
    const char* status;
    bool deliveryMode;
    QString outcome;
    bool canceled;
    bool unsuccessful;
    bool deliveryChip;
  } cases[] = {
      {"dispensed", false, QStringLiteral("تم صرف العلاج"), false, false, false},
      {"delivered", true, QStringLiteral("أكد المريض استلام الطلب"), false, false, true},
      {"no_show", false, QStringLiteral("لم يصرف"), false, true, false},
      // A cancelled delivery shows only the cancellation.
      {"canceled_by_patient", true, QStringLiteral("تم إلغاء الطلب من قبل المريض"), true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    QVariantMap data{{"status", c.status}, {"selected_pharmacy_id", "p1"}};
    if (c.deliveryMode) data["delivery_now_requested"] = true;
    CompletedOrderCard card(DocumentSnapshot(DocumentReference("orders/o1"), true, data));
    EXPECT_EQ(card.outcome(), c.outcome);
    EXPECT_EQ(card.canceled(), c.canceled);
    EXPECT_EQ(card.unsuccessful(), c.unsuccessful);
    EXPECT_EQ(card.showsDeliveryChip(), c.deliveryChip);
    EXPECT_EQ(card.title(), QStringLiteral("جاري تحميل بيانات المريض..."));
    card.setContactFailed();
    EXPECT_EQ(card.title(), QStringLiteral("المريض: غير متوفر"));
    EXPECT_EQ(card.contactLines(), QString());
    // The patient's values stand isolated from the labels, the phone left to right, without the
    // override the patient put around it.
    card.setContact(OrderPrivateContact::fromData(
        {{"patient_name", "علي"}, {"patient_phone", QChar(0x202E) + QStringLiteral("0770")}}));
    EXPECT_EQ(card.title(), QStringLiteral("المريض: ") + isolatedText(QStringLiteral("علي")));
    EXPECT_EQ(card.contactLines(), QStringLiteral("الهاتف: ") + QChar(0x2066) + QStringLiteral("0770") +
                                       QChar(0x2069) + QStringLiteral("\nالعنوان: غير متوفر"));
  }
}

// One archive screen over the suite's device, with its database calls counted.
struct Archive {
  explicit Archive(testing::TestDevice& device, const QString& pharmacistId)
      : counted(device.database()), services(withDatabase(device.services(), counted)), kit(services) {
    state.setPharmacistId(pharmacistId);
    state.attach(kit);
  }
  static Services withDatabase(Services services, firestore::Firestore& database) {
    services.database = &database;
    return services;
  }
  bool barShows(MessageBars::Kind kind, const QString& text) {
    return spinUntil([&] {
      return kit.messageBars()->showing() && kit.messageBars()->kind() == kind &&
             kit.messageBars()->text() == text;
    });
  }
  // Answers the confirmation of a clearing.
  void confirmClearing(bool yes) {
    ASSERT_TRUE(spinUntil([&] { return kit.dialogs()->top() != nullptr; }));
    const auto* question = kit.dialogs()->top();
    EXPECT_EQ(question->properties.value("title").toString(), QStringLiteral("مسح الطلبات المكتملة"));
    EXPECT_EQ(question->properties.value("confirmText").toString(), QStringLiteral("مسح"));
    kit.dialogs()->answer(question->id, yes);
  }

  CountingDatabase counted;
  Services services;
  Kit kit;
  CompletedOrdersScreenState state;
};

class CompletedOrders : public OrderListsFixture {
 protected:
  std::unique_ptr<Archive> open() { return std::make_unique<Archive>(device(), me()); }
  // Hides what earlier tests left in the archive, so that a test sees only its own orders.
  static void emptyArchive() {
    const firestore::QuerySnapshot left = testing::await(device().database().get(archiveClearingQuery(me())));
    std::vector<std::pair<std::string, nlohmann::json>> hidden;
    for (const DocumentSnapshot& order : left.documents)
      hidden.push_back(
          {order.reference().path().toStdString(), {{"hidden_completed_for", {me().toStdString()}}}});
    cloud().putDocuments(hidden, true);
  }
};

TEST_F(CompletedOrders, ListsTheFinishedOrdersThatThisPharmacyHasNotCleared) {
  const QString dispensed = finished(order_status::kDispensed);
  const QString delivered = finished(order_status::kDelivered);
  const QString absent = finished(order_status::kNoShow);
  const QString canceled = finished(order_status::kCanceledByPatient);
  const QString stillOpen = selectedOrder(false);
  const QString clearedHere = finished(order_status::kDispensed);
  const QString clearedElsewhere = finished(order_status::kDispensed);
  cloud().putDocument("orders/" + clearedHere.toStdString(),
                      {{"hidden_completed_for", {"x", me().toStdString()}}}, true);
  cloud().putDocument("orders/" + clearedElsewhere.toStdString(), {{"hidden_completed_for", {"another"}}},
                      true);

  auto archive = open();
  ASSERT_TRUE(spinUntil([&] { return archive->state.card(clearedElsewhere) != nullptr; }));
  for (const QString& id : {dispensed, delivered, absent, canceled})
    EXPECT_NE(archive->state.card(id), nullptr) << id.toStdString();
  EXPECT_EQ(archive->state.card(stillOpen), nullptr);
  EXPECT_EQ(archive->state.card(clearedHere), nullptr);

  // The contact is read for a card the view shows, once.
  archive->state.cardShown(delivered);
  archive->state.cardShown(delivered);
  ASSERT_TRUE(spinUntil([&] {
    return archive->state.card(delivered)->contactState() == CompletedOrderCard::ContactState::Loaded;
  }));
  EXPECT_EQ(archive->state.card(delivered)->title(),
            QStringLiteral("المريض: ") + isolatedText(QStringLiteral("علي حسن")));
  EXPECT_EQ(archive->counted.readsOf(QStringLiteral("orders/%1/private/contact").arg(delivered)), 1);
  EXPECT_EQ(archive->state.card(dispensed)->contactState(), CompletedOrderCard::ContactState::Loading);
}

TEST_F(CompletedOrders, TheDetailsShowTheOrderAsTappedWithItsNoteAndDate) {
  const QString delivered = finished(order_status::kDelivered);
  const QString absent = finished(order_status::kNoShow);
  auto archive = open();
  ASSERT_TRUE(spinUntil([&] { return archive->state.card(delivered) && archive->state.card(absent); }));

  CompletedOrderDetails* details = archive->state.showDetails(delivered);
  ASSERT_NE(details, nullptr);
  ASSERT_NE(archive->kit.dialogs()->top(), nullptr);
  EXPECT_EQ(archive->kit.dialogs()->top()->component, CompletedOrdersScreenState::detailsDialog());
  ASSERT_TRUE(
      spinUntil([&] { return details->contactState() == CompletedOrderDetails::ContactState::Loaded; }));
  EXPECT_EQ(
      details->contactLines(),
      QStringList({QStringLiteral("المريض: ") + isolatedText(QStringLiteral("علي حسن")),
                   QStringLiteral("الهاتف: ") + isolatedPhone(QStringLiteral("07711112222")),
                   QStringLiteral("العنوان: ") + isolatedText(QStringLiteral("الكرادة، شارع 62")),
                   QStringLiteral("ملاحظة التوصيل: ") + isolatedText(QStringLiteral("الطابق الثاني"))}));
  // The patient confirmed: the details say so, as the card does, while the stored note stays the
  // one of the hand-over.
  EXPECT_EQ(details->statusLine(), QStringLiteral("الحالة: أكد المريض استلام الطلب"));
  EXPECT_EQ(stored(delivered)["pharmacist_archive_note"], "بانتظار تأكيد استلام المريض");
  EXPECT_EQ(details->dateLine(),
            QStringLiteral("تاريخ العملية: ") + formatLocalDateTime(readOrder(delivered).selectedAt));
  EXPECT_TRUE(details->deliveryMode());
  EXPECT_FALSE(details->canRecordDispensed());
  // The card took the contact the details read.
  EXPECT_EQ(archive->state.card(delivered)->contactState(), CompletedOrderCard::ContactState::Loaded);
  archive->kit.dialogs()->answer(archive->kit.dialogs()->top()->id, QVariant());
  ASSERT_TRUE(spinUntil([&] { return archive->kit.dialogs()->top() == nullptr; }));

  // Without any date of the operation, nothing follows the label.
  const CompletedOrderDetails undated(OrderDocument::fromData({{"status", "dispensed"}}), std::nullopt);
  EXPECT_EQ(undated.dateLine(), QStringLiteral("تاريخ العملية: "));
}

// A contact that could not be read is read again, after a growing pause, on the card and in the
// details while they show.
TEST_F(CompletedOrders, AContactThatFailedToLoadIsReadAgainOnTheCardAndInTheDetails) {
  const QString delivered = finished(order_status::kDelivered);
  auto archive = open();
  archive->state.setContactRetry(Backoff(50ms, 100ms));
  archive->counted.offline = true;
  ASSERT_TRUE(spinUntil([&] { return archive->state.card(delivered) != nullptr; }));
  archive->state.cardShown(delivered);
  ASSERT_TRUE(spinUntil([&] {
    return archive->state.card(delivered)->contactState() == CompletedOrderCard::ContactState::Failed;
  }));
  EXPECT_EQ(archive->state.card(delivered)->title(), QStringLiteral("المريض: غير متوفر"));
  CompletedOrderDetails* details = archive->state.showDetails(delivered);
  ASSERT_NE(details, nullptr);
  ASSERT_TRUE(
      spinUntil([&] { return details->contactState() == CompletedOrderDetails::ContactState::Failed; }));
  const QString contact = QStringLiteral("orders/%1/private/contact").arg(delivered);
  const int reads = archive->counted.readsOf(contact);
  ASSERT_TRUE(spinUntil([&] { return archive->counted.readsOf(contact) >= reads + 4; }));

  archive->counted.offline = false;
  ASSERT_TRUE(spinUntil([&] {
    return details->contactState() == CompletedOrderDetails::ContactState::Loaded &&
           archive->state.card(delivered)->contactState() == CompletedOrderCard::ContactState::Loaded;
  }));
  EXPECT_EQ(archive->state.card(delivered)->title(), QStringLiteral("المريض: ") + isolatedText(QStringLiteral("علي حسن")));
  EXPECT_EQ(details->contactLines().value(0), QStringLiteral("المريض: ") + isolatedText(QStringLiteral("علي حسن")));
  archive->kit.dialogs()->answer(archive->kit.dialogs()->top()->id, QVariant());
  ASSERT_TRUE(spinUntil([&] { return archive->kit.dialogs()->top() == nullptr; }));
}

TEST_F(CompletedOrders, ANotCollectedOrderIsRecordedAsDispensedAndTheDialogCloses) {
  const QString absent = finished(order_status::kNoShow);
  const std::string noShowAt = stored(absent)["no_show_at"];
  auto archive = open();
  ASSERT_TRUE(spinUntil([&] { return archive->state.card(absent) != nullptr; }));

  // The write fails first (the connection dropped): the dialog stays, and says so.
  archive->counted.failUpdate = [](const DocumentReference&) -> CountingDatabase::Failure {
    return FirestoreException(QStringLiteral("unavailable"), QStringLiteral("connection lost"));
  };
  CompletedOrderDetails* details = archive->state.showDetails(absent);
  ASSERT_NE(details, nullptr);
  EXPECT_TRUE(details->canRecordDispensed());
  details->recordDispensed();
  // The lost write is checked at the server first: the order is still not collected there.
  ASSERT_TRUE(spinUntil([&] {
    return archive->kit.messageBars()->showing() &&
           archive->kit.messageBars()->kind() == MessageBars::Kind::Failure;
  }));
  EXPECT_TRUE(archive->kit.messageBars()->text().startsWith(QStringLiteral("تعذر تحديث حالة الطلب: ")));
  EXPECT_NE(archive->kit.dialogs()->top(), nullptr);
  EXPECT_FALSE(details->busy());
  EXPECT_EQ(stored(absent)["status"], "no_show");

  archive->counted.failUpdate = nullptr;
  archive->kit.messageBars()->clear();
  details->recordDispensed();
  ASSERT_TRUE(spinUntil([&] { return archive->kit.dialogs()->top() == nullptr; }));
  EXPECT_FALSE(archive->kit.messageBars()->showing());
  EXPECT_EQ(stored(absent)["status"], "dispensed");
  EXPECT_EQ(stored(absent)["pharmacist_archive_note"], "تم صرف العلاج");
  EXPECT_EQ(stored(absent)["no_show_at"], noShowAt);
  ASSERT_TRUE(
      spinUntil([&] { return archive->state.card(absent)->outcome() == QStringLiteral("تم صرف العلاج"); }));
}

// A large archive: 1,200 finished orders, 300 of them cleared already. Only the 900 others are
// written, in batches the database takes, and every one of them ends hidden.
TEST_F(CompletedOrders, ClearingALargeArchiveWritesOnlyWhatIsLeftInBatchesItTakes) {
  emptyArchive();
  std::vector<std::pair<std::string, nlohmann::json>> orders;
  const char* statuses[] = {"dispensed", "delivered", "no_show", "canceled_by_patient"};
  for (int i = 0; i < 1200; ++i) {
    nlohmann::json order = {{"order_id", "bulk-" + std::to_string(i)},
                            {"status", statuses[i % 4]},
                            {"selected_pharmacy_id", me().toStdString()},
                            {"created_at", {{"$time", 1700000000 + i}}}};
    if (i % 4 == 1) order["hidden_completed_for"] = {me().toStdString()};
    orders.push_back({"orders/bulk-" + std::to_string(i), order});
  }
  cloud().putDocuments(orders);

  auto archive = open();
  ASSERT_TRUE(spinUntil([&] { return archive->state.model().count() == 900; }));
  archive->state.clearArchive();
  archive->confirmClearing(true);
  ASSERT_TRUE(
      archive->barShows(MessageBars::Kind::Success, QStringLiteral("تم مسح الطلبات المكتملة من الأرشيف.")));
  EXPECT_FALSE(archive->state.clearing());
  EXPECT_EQ(archive->kit.messageBars()->queued(), 0);
  EXPECT_LE(archive->counted.commits.size(), 3u);
  EXPECT_EQ(std::accumulate(archive->counted.commits.begin(), archive->counted.commits.end(), 0), 900);
  for (int size : archive->counted.commits) EXPECT_LE(size, 500);

  for (int i = 0; i < 1200; ++i) {
    const nlohmann::json hidden =
        (*cloud().document("orders/bulk-" + std::to_string(i)))["hidden_completed_for"];
    ASSERT_EQ(hidden, nlohmann::json::array({me().toStdString()})) << i;
  }
  ASSERT_TRUE(spinUntil([&] { return archive->state.model().count() == 0; }));
}

TEST_F(CompletedOrders, AClearingThatFailsHalfWaySaysSoAndASecondOneFinishesIt) {
  emptyArchive();
  std::vector<std::pair<std::string, nlohmann::json>> orders;
  for (int i = 0; i < 700; ++i) {
    orders.push_back({"orders/half-" + std::to_string(i),
                      {{"status", "dispensed"},
                       {"selected_pharmacy_id", me().toStdString()},
                       {"created_at", {{"$time", 1710000000 + i}}}}});
  }
  cloud().putDocuments(orders);
  auto archive = open();
  ASSERT_TRUE(spinUntil([&] { return archive->state.model().count() == 700; }));

  archive->counted.failCommit = [](int number, const firestore::WriteBatch&) -> CountingDatabase::Failure {
    if (number == 2)
      return FirestoreException(QStringLiteral("unavailable"), QStringLiteral("connection lost"));
    return std::nullopt;
  };
  archive->state.clearArchive();
  archive->confirmClearing(true);
  // The lost commit is checked at the server first: it holds none of its writes.
  ASSERT_TRUE(spinUntil([&] {
    return archive->kit.messageBars()->showing() &&
           archive->kit.messageBars()->kind() == MessageBars::Kind::Failure;
  }));
  EXPECT_FALSE(archive->state.clearing());
  EXPECT_TRUE(archive->kit.messageBars()->text().startsWith(QStringLiteral("تعذر مسح الطلبات المكتملة: ")));
  EXPECT_EQ(archive->counted.commits, std::vector<int>({500, 200}));
  ASSERT_TRUE(spinUntil([&] { return archive->state.model().count() == 200; }));

  // Again, without the failure: only the 200 left are written.
  archive->counted.failCommit = nullptr;
  archive->counted.commits.clear();
  archive->kit.messageBars()->clear();
  archive->state.clearArchive();
  archive->confirmClearing(true);
  ASSERT_TRUE(
      archive->barShows(MessageBars::Kind::Success, QStringLiteral("تم مسح الطلبات المكتملة من الأرشيف.")));
  EXPECT_EQ(archive->counted.commits, std::vector<int>({200}));
  ASSERT_TRUE(spinUntil([&] { return archive->state.model().count() == 0; }));

  // Clearing an empty archive commits nothing to write and confirms.
  archive->counted.commits.clear();
  archive->kit.messageBars()->clear();
  archive->state.clearArchive();
  archive->confirmClearing(true);
  ASSERT_TRUE(
      archive->barShows(MessageBars::Kind::Success, QStringLiteral("تم مسح الطلبات المكتملة من الأرشيف.")));
  EXPECT_EQ(archive->counted.commits, std::vector<int>({0}));

  // Dismissing the question changes nothing.
  archive->counted.commits.clear();
  archive->state.clearArchive();
  archive->confirmClearing(false);
  spinFor(200ms);
  EXPECT_TRUE(archive->counted.commits.empty());
  EXPECT_EQ(archive->counted.queryReads, 3);
}

// While the cloud is away the archive says it is not current and keeps its cards.
TEST_F(CompletedOrders, WhileTheCloudIsAwayTheArchiveSaysSoAndKeepsItsCards) {
  const QString dispensed = finished(order_status::kDispensed);
  auto archive = open();
  ASSERT_TRUE(spinUntil([&] { return archive->state.card(dispensed) != nullptr; }));
  CompletedOrderCard* card = archive->state.card(dispensed);

  cloud().stop();
  ASSERT_TRUE(spinUntil([&] { return archive->state.stale(); }));
  EXPECT_TRUE(archive->state.loaded());
  EXPECT_EQ(archive->state.card(dispensed), card);

  cloud().restart();
  ASSERT_TRUE(spinUntil([&] { return !archive->state.stale(); }));
  EXPECT_EQ(archive->state.card(dispensed), card);
}

}  // namespace
}  // namespace vantor
