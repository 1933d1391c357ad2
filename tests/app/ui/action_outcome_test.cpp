// What an action's outcome is taken to be, from its answer and, when the answer is late or leaves
// it open, from the checks of what the server holds.
#include <gtest/gtest.h>

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include "core/functions/failures.h"
#include "test_cloud.h"
#include "ui/action_outcome.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::await;

// How the action ends, and when.
enum class Answer { Success, Refused, Unanswered, Never };
// What one check finds.
enum class Found { Stored, NotStored, Unreachable, Refused, SignedOut, Hangs };

QCoro::Task<> action(Answer answer, std::chrono::milliseconds after) {
  if (answer == Answer::Never) {
    QPromise<void> never;
    co_await never.future();
  }
  co_await QCoro::sleepFor(after);
  if (answer == Answer::Refused) throw PlainError(QStringLiteral("refused"));
  if (answer == Answer::Unanswered)
    throw UnansweredPlainError(QStringLiteral("callable-deadline-exceeded: request timed out"));
}

QCoro::Task<bool> check(Found found, std::shared_ptr<QPromise<void>> hang) {
  switch (found) {
    case Found::Stored:
      co_return true;
    case Found::NotStored:
      co_return false;
    case Found::Unreachable:
      throw UnansweredPlainError(QStringLiteral("callable-unavailable: network connection failed"));
    case Found::Refused:
      throw PlainError(QStringLiteral("callable-permission-denied: no"));
    case Found::SignedOut:
      throw BackendLibraryError(QStringLiteral("unauthenticated"), QStringLiteral("the token expired"));
    case Found::Hangs:
      co_await hang->future();
      co_return false;
  }
  co_return false;
}

struct Outcome {
  bool succeeded = false;
  QString failure;
  int checks = 0;
  int confirming = 0;
};

class ActionOutcome : public ::testing::Test {
 protected:
  void SetUp() override {
    usual_ = actionOutcomeSettings();
    ActionOutcomeSettings quick;
    quick.answerLimit = 200ms;
    quick.checkLimit = 100ms;
    quick.firstPause = 20ms;
    quick.longestPause = 50ms;
    quick.settlePause = 60ms;
    setActionOutcomeSettings(quick);
  }
  void TearDown() override {
    hang_->finish();
    setActionOutcomeSettings(usual_);
  }

  // Runs an action whose checks find `found`, one after the other (the last one again after
  // that); none when `found` is empty.
  Outcome run(Answer answer, std::chrono::milliseconds after, std::vector<Found> found,
              QObject* owner = nullptr) {
    auto outcome = std::make_shared<Outcome>();
    OutcomeCheck stored;
    if (!found.empty()) {
      stored = [outcome, found, hang = hang_] {
        const Found now = found[std::min<std::size_t>(outcome->checks, found.size() - 1)];
        ++outcome->checks;
        return check(now, hang);
      };
    }
    ActionOutcomeHooks hooks;
    hooks.owner = owner;
    hooks.confirming = [outcome] { ++outcome->confirming; };
    try {
      await(awaitActionOutcome(action(answer, after), stored, hooks), 10s);
      outcome->succeeded = true;
    } catch (const TextFailure& failure) {
      outcome->failure = failure.text();
    }
    return *outcome;
  }

  std::shared_ptr<QPromise<void>> hang_ = [] {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    return promise;
  }();
  ActionOutcomeSettings usual_;
};

TEST_F(ActionOutcome, IsTheAnswerWhenItComesAndTheServerHoldsOtherwise) {
  const QString timedOut = QStringLiteral("callable-deadline-exceeded: request timed out");
  const struct {
    const char* name;
    Answer answer;
    std::chrono::milliseconds after;
    std::vector<Found> found;
    bool succeeded;
    QString failure;
    int checks;  // -1: some, however many
    int confirming;
  } cases[] = {
      // clang-format off
      {"answered in time", Answer::Success, 10ms, {Found::NotStored}, true, {}, 0, 0},
      {"refused in time", Answer::Refused, 10ms, {Found::Stored}, false, "refused", 0, 0},
      {"no answer in time, stored", Answer::Never, 0ms, {Found::Stored}, true, {}, 1, 1},
      {"answer lost, stored", Answer::Unanswered, 10ms, {Found::Stored}, true, {}, 1, 1},
      {"answer lost, not stored on a second read either", Answer::Unanswered, 10ms,
       {Found::NotStored}, false, timedOut, 2, 1},
      {"a first 'not stored' read again, as a waking server took it meanwhile", Answer::Unanswered, 10ms,
       {Found::NotStored, Found::Stored}, true, {}, 2, 1},
      {"the server away for a while, then stored", Answer::Unanswered, 10ms,
       {Found::Unreachable, Found::Hangs, Found::Unreachable, Found::Stored}, true, {}, 4, 1},
      {"a check the server refuses reads as not stored", Answer::Unanswered, 10ms,
       {Found::Refused, Found::NotStored}, false, timedOut, 2, 1},
      {"a check refused for a sign-in that ran out is asked again", Answer::Unanswered, 10ms,
       {Found::SignedOut, Found::Stored}, true, {}, 2, 1},
      {"not stored while the action is out: its late answer counts", Answer::Success, 500ms,
       {Found::NotStored}, true, {}, -1, 1},
      {"a late refusal counts too", Answer::Refused, 500ms, {Found::NotStored}, false, "refused", -1, 1},
      {"nothing to check: the late answer is waited for", Answer::Success, 400ms, {}, true, {}, 0, 1},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run(c.answer, c.after, c.found);
    EXPECT_EQ(outcome.succeeded, c.succeeded);
    EXPECT_EQ(outcome.failure, c.failure);
    if (c.checks >= 0) {
      EXPECT_EQ(outcome.checks, c.checks);
    } else {
      EXPECT_GT(outcome.checks, 0);
    }
    EXPECT_EQ(outcome.confirming, c.confirming);
  }
}

TEST_F(ActionOutcome, AWaitWhoseOwnerWentIsAbandoned) {
  auto owner = std::make_unique<QObject>();
  QTimer::singleShot(300ms, [&owner] { owner.reset(); });
  auto checks = std::make_shared<int>(0);
  const OutcomeCheck notStored = [checks] {
    ++*checks;
    return check(Found::Unreachable, nullptr);
  };
  ActionOutcomeHooks hooks;
  hooks.owner = owner.get();
  EXPECT_THROW(await(awaitActionOutcome(action(Answer::Never, 0ms), notStored, hooks), 5s), ActionAbandoned);
  const int asked = *checks;
  EXPECT_GT(asked, 0);
  testing::spinFor(300ms);
  EXPECT_EQ(*checks, asked);  // nothing is asked once it is abandoned
}

TEST(ActionOutcomeFailures, OnlyAFailureWithoutAnAnswerLeavesTheOutcomeOpen) {
  const struct {
    const char* name;
    std::exception_ptr failure;
    bool open;
  } cases[] = {
      {"a call of the screens' transport without an answer",
       std::make_exception_ptr(
           UnansweredVantorClientException(QStringLiteral("deadline-exceeded"), QString())),
       true},
      {"a call of the data service's transport without an answer",
       std::make_exception_ptr(
           UnansweredPlainError(QStringLiteral("callable-unavailable: network connection failed"))),
       true},
      {"the backend's answered refusal through the screens' transport",
       std::make_exception_ptr(VantorClientException(QStringLiteral("unavailable"), QString())), false},
      {"the backend's answered refusal through the data service",
       std::make_exception_ptr(PlainError(QStringLiteral("callable-unavailable: down"))), false},
      {"a database call that ran out of time",
       std::make_exception_ptr(BackendLibraryError(QStringLiteral("deadline-exceeded"), QString())), true},
      {"a database call on a broken connection",
       std::make_exception_ptr(BackendLibraryError(QStringLiteral("unavailable"), QString())), true},
      {"a database refusal",
       std::make_exception_ptr(BackendLibraryError(QStringLiteral("permission-denied"), QString())), false},
      {"a transaction that found the order changed",
       std::make_exception_ptr(MessageFailure(QStringLiteral("changed"))), false},
      {"none", std::exception_ptr(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(leavesOutcomeOpen(c.failure), c.open);
  }
}

}  // namespace
}  // namespace vantor
