// The pharmacy's unread order events on the dashboard: notice cards and bars once per event,
// marking read in batches, a marking that fails, and cards that go after their time.
#include "home_fixture.h"

namespace vantor {
namespace {

using testing::HomeFixture;
using testing::ShownBars;
using testing::spinFor;
using testing::spinUntil;

using Kind = MessageBars::Kind;

class OrderEvents : public HomeFixture {
 public:
  bool allRead(const std::vector<std::string>& ids) {
    for (const std::string& event : ids)
      if (!eventRead(event)) return false;
    return true;
  }
};

TEST_F(OrderEvents, OneSnapshotGivesItsCardsAndBarsOnceAndMarksThemReadTogether) {
  serverCommit({orderEvent("elsewhere", "selected_elsewhere"), orderEvent("canceled", "order_canceled"),
                orderEvent("delivery", "delivery_cancellation_requested"),
                orderEvent("other", "order_updated")});
  auto home = showDashboard();
  ASSERT_TRUE(spinUntil([&] { return eventRead("elsewhere") && eventRead("canceled"); }));
  EXPECT_EQ(home->noticeCards(), QStringList{QStringLiteral("elsewhere")});
  bars->drain();
  const std::vector<ShownBars::Bar> expected{
      {Kind::Notice, QStringLiteral("تم إلغاء طلب بحث من قبل المريض وإزالة بطاقته.")},
      {Kind::Info, QStringLiteral("تم اختيار صيدلية أخرى من قبل المريض")}};
  EXPECT_EQ(bars->shown, expected);
  // One time for the whole run, the device's own, as text.
  const auto elsewhere = *cloud.document("pharmacy_order_events/elsewhere");
  const auto canceled = *cloud.document("pharmacy_order_events/canceled");
  ASSERT_TRUE(elsewhere["read_at"].is_string());
  EXPECT_EQ(elsewhere["read_at"], canceled["read_at"]);
  // The others are not the dashboard's.
  EXPECT_FALSE(eventRead("delivery"));
  EXPECT_FALSE(eventRead("other"));
  EXPECT_EQ(database.committedBatchSizes(), std::vector<int>{2});

  // Another event later: only it is announced; the handled ones are forgotten once read.
  serverCommit({orderEvent("later", "order_canceled")});
  ASSERT_TRUE(spinUntil([&] { return eventRead("later"); }));
  bars->drain();
  ASSERT_EQ(bars->shown.size(), 3u);
  EXPECT_EQ(bars->shown[2].text, QStringLiteral("تم إلغاء طلب بحث من قبل المريض وإزالة بطاقته."));
  EXPECT_TRUE(spinUntil([&] { return home->processedOrderEventIds().isEmpty(); }));
}

struct EventBatch {
  const char* name;
  int canceled;
  int selectedElsewhere;
  std::vector<int> batches;
  std::vector<ShownBars::Bar> bars;
};

class EventBatches : public OrderEvents, public ::testing::WithParamInterface<EventBatch> {};

TEST_P(EventBatches, AreAnnouncedInOneBarPerKindAndMarkedInBatchesOfFourHundred) {
  const EventBatch& row = GetParam();
  std::vector<std::string> ids = raiseOrderEvents(row.canceled, "order_canceled", "c");
  for (const std::string& event : raiseOrderEvents(row.selectedElsewhere, "selected_elsewhere", "s"))
    ids.push_back(event);
  auto home = showDashboard();
  ASSERT_TRUE(spinUntil([&] { return allRead(ids); }, std::chrono::seconds(60)));
  bars->drain();
  EXPECT_EQ(bars->shown, row.bars);
  EXPECT_EQ(database.committedBatchSizes(), row.batches);
  EXPECT_EQ(home->noticeCards().size(), row.selectedElsewhere);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventBatches,
    ::testing::Values(
        EventBatch{"TwoCanceled",
                   2,
                   0,
                   {2},
                   {{Kind::Notice, QStringLiteral("تم إلغاء 2 طلبات بحث من قبل المرضى وإزالة بطاقاتها.")}}},
        EventBatch{"TwoSelectedElsewhere",
                   0,
                   2,
                   {2},
                   {{Kind::Info, QStringLiteral("تم اختيار صيدليات أخرى في 2 طلبات")}}},
        EventBatch{
            "FourHundredAndOneCanceled",
            401,
            0,
            {400, 1},
            {{Kind::Notice, QStringLiteral("تم إلغاء 401 طلبات بحث من قبل المرضى وإزالة بطاقاتها.")}}}),
    [](const ::testing::TestParamInfo<EventBatch>& info) { return std::string(info.param.name); });

TEST_F(OrderEvents, EventsWhoseMarkingFailedAreMarkedAgainButAnnouncedOnce) {
  database.failCommits(1);
  const std::vector<std::string> first = raiseOrderEvents(2, "order_canceled", "first");
  auto home = showDashboard();
  ASSERT_TRUE(spinUntil([&] { return !bars->shown.empty(); }));
  spinFor(std::chrono::milliseconds(300));
  EXPECT_FALSE(eventRead(first[0]));
  EXPECT_TRUE(home->processedOrderEventIds().isEmpty());
  bars->drain();

  // The next snapshot holds them again, with a new one: only the new one is announced.
  serverCommit({orderEvent("second", "order_canceled")});
  ASSERT_TRUE(spinUntil([&] { return eventRead("second") && eventRead(first[0]) && eventRead(first[1]); }));
  bars->drain();
  const std::vector<ShownBars::Bar> expected{
      {Kind::Notice, QStringLiteral("تم إلغاء 2 طلبات بحث من قبل المرضى وإزالة بطاقاتها.")},
      {Kind::Notice, QStringLiteral("تم إلغاء طلب بحث من قبل المريض وإزالة بطاقته.")}};
  EXPECT_EQ(bars->shown, expected);
  EXPECT_EQ(database.committedBatchSizes(), std::vector<int>{3});
}

TEST_F(OrderEvents, CancellationsInABurstAddUpInTheBarOnShow) {
  auto home = showDashboard();
  std::vector<std::string> ids;
  // Five snapshots, one after another, while the first bar is still up, with a blue-grey bar
  // of other pharmacies chosen in between.
  for (int round = 0; round < 5; ++round) {
    const std::string prefix = "burst" + std::to_string(round) + "_";
    const std::vector<std::string> canceled = raiseOrderEvents(3, "order_canceled", prefix);
    ids.insert(ids.end(), canceled.begin(), canceled.end());
    if (round == 2) ids.push_back(raiseOrderEvents(1, "selected_elsewhere", "between")[0]);
    ASSERT_TRUE(spinUntil([&] { return allRead(ids); }));
  }
  EXPECT_EQ(kit->messageBars()->count(QStringLiteral("order_canceled")), 15);
  EXPECT_EQ(kit->messageBars()->queued(), 1);  // the blue-grey bar, after it
  bars->drain();
  const std::vector<ShownBars::Bar> expected{
      {Kind::Notice, QStringLiteral("تم إلغاء 15 طلبات بحث من قبل المرضى وإزالة بطاقاتها.")},
      {Kind::Info, QStringLiteral("تم اختيار صيدلية أخرى من قبل المريض")}};
  EXPECT_EQ(bars->shown, expected);

  // Once the bar is gone, the next cancellation has a bar of its own.
  serverCommit({orderEvent("after", "order_canceled")});
  ASSERT_TRUE(spinUntil([&] { return eventRead("after"); }));
  bars->drain();
  ASSERT_EQ(bars->shown.size(), 3u);
  EXPECT_EQ(bars->shown[2].text, QStringLiteral("تم إلغاء طلب بحث من قبل المريض وإزالة بطاقته."));
}

TEST_F(OrderEvents, EachNoticeCardGoesWhenItsOwnTimeIsUp) {
  auto home = showDashboard();
  home->setNoticeCardLife(std::chrono::milliseconds(1500));
  serverCommit({orderEvent("first", "selected_elsewhere")});
  ASSERT_TRUE(spinUntil([&] { return home->noticeCards().size() == 1; }));
  spinFor(std::chrono::milliseconds(800));
  serverCommit({orderEvent("second", "selected_elsewhere")});
  ASSERT_TRUE(spinUntil([&] { return home->noticeCards().size() == 2; }));
  EXPECT_EQ(home->noticeCards(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
  // The first card's time ends before the second's.
  ASSERT_TRUE(spinUntil([&] { return home->noticeCards().size() < 2; }));
  EXPECT_EQ(home->noticeCards(), QStringList{QStringLiteral("second")});
  ASSERT_TRUE(spinUntil([&] { return home->noticeCards().isEmpty(); }));
}

}  // namespace
}  // namespace vantor
