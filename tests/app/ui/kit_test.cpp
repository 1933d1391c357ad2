// The kit's navigation, message bars, dialogs and the screen-state guard, without a window.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>

#include "test_cloud.h"
#include "ui/kit.h"
#include "ui/live_query.h"
#include "ui/screen_state.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

Route route(const char* name) {
  return {QString::fromLatin1(name), QUrl(QStringLiteral("qrc:/test/%1.qml").arg(name))};
}

TEST(Navigator, APushedPageHandsItsResultBack) {
  Navigator navigation;
  navigation.replaceAll(route("home"));
  std::optional<QVariant> result;
  const QVariantMap shownWith{{"duty", true}};
  auto waiting = [&]() -> QCoro::Task<> { result = co_await navigation.push(route("options"), shownWith); }();
  EXPECT_EQ(navigation.routeNames(), QStringList({"home", "options"}));
  EXPECT_EQ(navigation.properties(1).value("duty"), true);
  EXPECT_FALSE(result.has_value());

  navigation.pop(QVariantMap{{"_device_is_on_duty", true}});
  ASSERT_TRUE(testing::spinUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->toMap().value("_device_is_on_duty"), true);
  EXPECT_EQ(navigation.routeNames(), QStringList({"home"}));

  navigation.pop();  // the last page stays
  EXPECT_EQ(navigation.depth(), 1);
}

TEST(Navigator, ReplacingTheStackAnswersEveryWaitingPageWithNothing) {
  Navigator navigation;
  QSignalSpy shown(&navigation, &Navigator::routeShown);
  navigation.replaceAll(route("home"));
  std::optional<QVariant> result;
  auto waiting = [&]() -> QCoro::Task<> { result = co_await navigation.push(route("options")); }();
  navigation.replaceAll(route("welcome"));
  ASSERT_TRUE(testing::spinUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(result->isValid());
  EXPECT_EQ(navigation.routeNames(), QStringList({"welcome"}));
  ASSERT_EQ(shown.count(), 3);
  EXPECT_EQ(shown.at(2).at(0).toString(), "welcome");
}

TEST(MessageBars, ShowOneAtATimeInTheOrderAsked) {
  MessageBars bars;
  bars.show(MessageBars::Kind::Info, QStringLiteral("اختار المريض صيدلية أخرى"), 150ms);
  bars.show(MessageBars::Kind::Notice, QStringLiteral("ألغى المريض الطلب"), 150ms);
  EXPECT_TRUE(bars.showing());
  EXPECT_EQ(bars.kind(), MessageBars::Kind::Info);
  EXPECT_EQ(bars.queued(), 1);

  // The second follows when the first's time is up, then nothing is left.
  ASSERT_TRUE(testing::spinUntil([&] { return bars.kind() == MessageBars::Kind::Notice; }, 2s));
  EXPECT_EQ(bars.text(), QStringLiteral("ألغى المريض الطلب"));
  ASSERT_TRUE(testing::spinUntil([&] { return !bars.showing(); }, 2s));

  // A click ends a bar early; clearing drops the queue too.
  bars.show(MessageBars::Kind::Success, QStringLiteral("أ"), 10s);
  bars.show(MessageBars::Kind::Failure, QStringLiteral("ب"), 10s);
  bars.show(MessageBars::Kind::Failure, QStringLiteral("ج"), 10s);
  bars.dismiss();
  EXPECT_EQ(bars.text(), QStringLiteral("ب"));
  bars.clear();
  EXPECT_FALSE(bars.showing());
  EXPECT_EQ(bars.queued(), 0);
}

QString canceled(int count) { return QStringLiteral("ألغي %1").arg(count); }

TEST(MessageBars, EventsOfOneKindAddUpInOneBar) {
  MessageBars bars;
  const QString key = QStringLiteral("order_canceled");
  bars.showCount(MessageBars::Kind::Notice, key, 1, canceled, 10s);
  const int serial = bars.serial();
  bars.showCount(MessageBars::Kind::Notice, key, 2, canceled, 10s);
  bars.showCount(MessageBars::Kind::Notice, key, 5, canceled, 10s);
  // The bar on show counts them all, in place.
  EXPECT_EQ(bars.text(), canceled(8));
  EXPECT_EQ(bars.count(key), 8);
  EXPECT_EQ(bars.serial(), serial);
  EXPECT_EQ(bars.queued(), 0);

  // A counting bar that waits behind another counts too.
  bars.show(MessageBars::Kind::Failure, QStringLiteral("تعذر الإرسال"), 10s);
  const QString other = QStringLiteral("selected_elsewhere");
  bars.showCount(MessageBars::Kind::Info, other, 2, canceled, 10s);
  bars.showCount(MessageBars::Kind::Info, other, 3, canceled, 10s);
  bars.showCount(MessageBars::Kind::Notice, key, 1, canceled, 10s);
  EXPECT_EQ(bars.waiting(), (QStringList{QStringLiteral("تعذر الإرسال"), canceled(5)}));
  EXPECT_EQ(bars.text(), canceled(9));

  // Once its bar is gone, the next event of the kind has a bar of its own.
  bars.dismiss();
  EXPECT_EQ(bars.count(key), 0);
  bars.showCount(MessageBars::Kind::Notice, key, 1, canceled, 10s);
  EXPECT_EQ(bars.waiting().last(), canceled(1));
}

TEST(MessageBars, TheSameMessageIsNotQueuedTwice) {
  MessageBars bars;
  bars.show(MessageBars::Kind::Notice, QStringLiteral("تم إخفاء الطلب من قائمتك"), 10s);
  bars.show(MessageBars::Kind::Notice, QStringLiteral("تم إخفاء الطلب من قائمتك"), 10s);
  bars.show(MessageBars::Kind::Success, QStringLiteral("تم بث ردك"), 10s);
  bars.show(MessageBars::Kind::Success, QStringLiteral("تم بث ردك"), 10s);
  EXPECT_EQ(bars.text(), QStringLiteral("تم إخفاء الطلب من قائمتك"));
  EXPECT_EQ(bars.waiting(), QStringList{QStringLiteral("تم بث ردك")});
  // The same text of another kind is another message.
  bars.show(MessageBars::Kind::Failure, QStringLiteral("تم بث ردك"), 10s);
  EXPECT_EQ(bars.queued(), 2);
}

TEST(MessageBars, OnlyTheLatestFewWait) {
  MessageBars bars;
  for (int i = 0; i < 20; ++i) bars.show(MessageBars::Kind::Plain, QString::number(i), 10s);
  EXPECT_EQ(bars.text(), QStringLiteral("0"));
  ASSERT_EQ(bars.queued(), MessageBars::kMaxWaiting);
  QStringList latest;
  for (int i = 20 - MessageBars::kMaxWaiting; i < 20; ++i) latest << QString::number(i);
  EXPECT_EQ(bars.waiting(), latest);
  // They follow in order.
  bars.dismiss();
  EXPECT_EQ(bars.text(), latest.first());
}

TEST(Dialogs, AnAnswerReachesTheWaitingCoroutineAndAGoneOwnerClosesTheDialog) {
  Dialogs dialogs;
  QObject owner;
  std::optional<bool> confirmed;
  const QVariantMap question{{"title", QStringLiteral("تسجيل الخروج")}};
  auto asking = [&]() -> QCoro::Task<> { confirmed = co_await dialogs.confirm(&owner, question); }();
  ASSERT_NE(dialogs.top(), nullptr);
  EXPECT_EQ(dialogs.top()->component, Dialogs::confirmDialog());
  EXPECT_EQ(dialogs.top()->properties.value("title").toString(), QStringLiteral("تسجيل الخروج"));
  dialogs.answer(dialogs.top()->id, true);
  ASSERT_TRUE(testing::spinUntil([&] { return confirmed.has_value(); }));
  EXPECT_TRUE(*confirmed);
  EXPECT_EQ(dialogs.top(), nullptr);

  QSignalSpy closed(&dialogs, &Dialogs::closed);
  std::optional<QVariant> answer;
  auto* shortLived = new QObject;
  auto waiting = [&]() -> QCoro::Task<> { answer = co_await dialogs.open(shortLived, QUrl("qrc:/x.qml")); }();
  delete shortLived;
  ASSERT_TRUE(testing::spinUntil([&] { return answer.has_value(); }));
  EXPECT_FALSE(answer->isValid());
  EXPECT_EQ(closed.count(), 1);
}

// A state whose work waits on a future it does not control.
class WaitingState : public ScreenState {
 public:
  QPromise<int> promise;
  bool resumed = false;
  int value = 0;

  void begin() {
    promise.start();
    launch(work());
  }

 private:
  QCoro::Task<> work() {
    value = co_await guarded(promise.future());
    resumed = true;
  }
};

TEST(ScreenState, WorkThatOutlivesItsScreenEndsQuietly) {
  testing::TestCloud cloud;
  testing::TestDevice device(cloud);
  Kit kit(device.services());

  auto* state = new WaitingState;
  state->attach(kit);
  state->begin();
  QPromise<int> promise = std::move(state->promise);
  delete state;
  promise.addResult(7);
  promise.finish();
  testing::spinFor(50ms);  // nothing touches the deleted state, nothing is shown
  EXPECT_FALSE(kit.messageBars()->showing());

  WaitingState alive;
  alive.attach(kit);
  alive.begin();
  alive.promise.addResult(7);
  alive.promise.finish();
  ASSERT_TRUE(testing::spinUntil([&] { return alive.resumed; }));
  EXPECT_EQ(alive.value, 7);
}

TEST(ScreenState, AFailureNobodyCaughtIsShownInTheUsersWords) {
  testing::TestCloud cloud;
  testing::TestDevice device(cloud);
  Kit kit(device.services());
  WaitingState state;
  state.attach(kit);
  state.begin();
  state.promise.setException(std::make_exception_ptr(
      firestore::FirestoreException(firestore::code::kUnavailable, "the service is unavailable")));
  state.promise.finish();
  ASSERT_TRUE(testing::spinUntil([&] { return kit.messageBars()->showing(); }));
  EXPECT_EQ(kit.messageBars()->kind(), MessageBars::Kind::Failure);
  EXPECT_FALSE(kit.messageBars()->text().contains(QStringLiteral("unavailable")));  // not the raw text
  EXPECT_FALSE(state.resumed);
}

// A promise that goes without an answer (its future ends cancelled and empty) is a failure of the
// work that waited on it, not a wait for ever.
TEST(ScreenState, AFutureThatEndsWithoutAnAnswerFailsTheWork) {
  testing::TestCloud cloud;
  testing::TestDevice device(cloud);
  Kit kit(device.services());
  WaitingState state;
  state.attach(kit);
  state.begin();
  { QPromise<int> dropped = std::move(state.promise); }
  ASSERT_TRUE(testing::spinUntil([&] { return kit.messageBars()->showing(); }));
  EXPECT_EQ(kit.messageBars()->kind(), MessageBars::Kind::Failure);
  EXPECT_FALSE(state.resumed);
}

// A state that waits for services handed to the kit after its view showed.
class ServicesWaitingState : public ScreenState {
 public:
  firestore::Firestore* database = nullptr;
  bool resumed = false;

  void begin() { launch(work()); }

 private:
  QCoro::Task<> work() {
    co_await guarded(kit().servicesReady());
    database = services().database;
    resumed = true;
  }
};

TEST(Kit, ServicesHandedOverLaterReachTheStatesThatWaitedForThem) {
  testing::TestCloud cloud;
  testing::TestDevice device(cloud);
  Kit ready(device.services());
  EXPECT_TRUE(ready.servicesReady().isFinished());

  Kit kit(Services{});
  kit.setServicesPending();
  ServicesWaitingState state;
  state.attach(kit);
  state.begin();
  testing::spinFor(20ms);
  EXPECT_FALSE(state.resumed);
  EXPECT_FALSE(kit.servicesReady().isFinished());

  kit.provideServices(device.services());
  ASSERT_TRUE(testing::spinUntil([&] { return state.resumed; }));
  EXPECT_EQ(state.database, device.services().database);
  EXPECT_NE(state.database, nullptr);
}

// A refused stream is opened again after a pause, and comes back once access is granted.
TEST(LiveQuery, RetriesAFailedStreamAndSaysSoMeanwhile) {
  testing::TestCloud cloud;
  testing::TestDevice device(cloud);
  const auto pharmacy =
      cloud.registerPharmacy(device, {QStringLiteral("صيدلية الأمل"), QStringLiteral("07722222222")});
  const auto own = firestore::Query(QStringLiteral("pharmacy_order_events"))
                       .whereEqualTo("pharmacy_id", pharmacy.pharmacistId);
  LiveQuery query;
  QSignalSpy failures(&query, &LiveQuery::failed);
  query.start(device.database(), own, LiveQuery::Retry{50ms, 200ms});
  // Not signed in yet: refused, and tried again.
  ASSERT_TRUE(testing::spinUntil([&] { return failures.count() >= 2; }));
  EXPECT_TRUE(query.down());
  EXPECT_FALSE(query.loaded());

  device.signIn(pharmacy.customToken);
  ASSERT_TRUE(testing::spinUntil([&] { return query.loaded(); }));
  EXPECT_FALSE(query.down());
  EXPECT_TRUE(query.last()->isEmpty());
}

}  // namespace
}  // namespace vantor
