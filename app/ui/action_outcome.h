// What became of an action the pharmacist started at the backend (a write, a function call),
// told as the server holds it.
//
// An action waits for its answer for a bounded time. When the answer does not come in time, or
// comes as a failure that leaves it open whether the server took the action (a time-out, a lost
// connection), the action is checked against the server: its check reads what the action would
// have written. Stored means the action succeeded, not stored means it failed with its own
// failure; until the check can tell (the server does not answer yet), nothing is said and the
// wait goes on, with a growing pause between checks. An answer that comes late still counts.
//
// A "not stored" is believed only once the action's own call is over (it can no longer reach the
// server) and a second read, made a little later, agrees: a server that was frozen takes up
// what waited for it as it wakes, and a read made at that moment may come before it.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

namespace vantor {

// Whether an action's effect is at the server. Throws when the server cannot tell now (no
// answer, no connection: a failure that leaves an outcome open; or a sign-in that ran out); it is
// then asked again later. Any other failure is the server's answer that the effect cannot be
// seen: not stored.
using OutcomeCheck = std::function<QCoro::Task<bool>()>;

struct ActionOutcomeSettings {
  // How long an action waits for its answer before it is checked.
  std::chrono::milliseconds answerLimit{std::chrono::seconds(20)};
  // How long one check waits for the server.
  std::chrono::milliseconds checkLimit{std::chrono::seconds(10)};
  // The pause after a check the server did not answer, growing by half up to the longest.
  std::chrono::milliseconds firstPause{std::chrono::seconds(1)};
  std::chrono::milliseconds longestPause{std::chrono::seconds(15)};
  // How long after a first "not stored" the second read is made.
  std::chrono::milliseconds settlePause{std::chrono::seconds(2)};
};

// The settings every action uses; the defaults until changed (tests shorten them).
ActionOutcomeSettings actionOutcomeSettings();
void setActionOutcomeSettings(ActionOutcomeSettings settings);

// A failure after which the action may or may not have reached the server: a time limit ran
// out, the connection failed or the answer could not be read.
bool leavesOutcomeOpen(std::exception_ptr failure);

// The action's waiting gave up because its owner went.
struct ActionAbandoned {};

struct ActionOutcomeHooks {
  // The wait ends with ActionAbandoned when this object goes (the screen that waits).
  QPointer<QObject> owner;
  // Called once, when the outcome is being checked (the answer did not come in time).
  std::function<void()> confirming;
};

// Runs `action` and gives its outcome as the server holds it: returns when it succeeded (by its
// answer or by the check), throws its failure when it failed. Without a check, an action whose
// answer is late is waited for until it ends (its own limits bound it).
QCoro::Task<> awaitActionOutcome(QCoro::Task<> action, OutcomeCheck check, ActionOutcomeHooks hooks = {});

// The same for an action with a result; the check gives the result when the effect is stored.
template <typename T>
using ValueCheck = std::function<QCoro::Task<std::optional<T>>()>;

namespace detail {

template <typename T>
QCoro::Task<> keepValue(QCoro::Task<T> action, std::shared_ptr<std::optional<T>> value) {
  *value = co_await std::move(action);
}

template <typename T>
QCoro::Task<bool> checkValue(ValueCheck<T> check, std::shared_ptr<std::optional<T>> value) {
  std::optional<T> found = co_await check();
  if (!found) co_return false;
  *value = std::move(found);
  co_return true;
}

}  // namespace detail

template <typename T>
QCoro::Task<T> awaitActionOutcome(QCoro::Task<T> action, ValueCheck<T> check, ActionOutcomeHooks hooks = {}) {
  auto value = std::make_shared<std::optional<T>>();
  OutcomeCheck stored;
  if (check) stored = [check = std::move(check), value] { return detail::checkValue<T>(check, value); };
  co_await awaitActionOutcome(detail::keepValue<T>(std::move(action), value), std::move(stored),
                              std::move(hooks));
  co_return std::move(**value);
}

}  // namespace vantor
