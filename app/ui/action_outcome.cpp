#include "ui/action_outcome.h"

#include <QDebug>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>

#include "core/functions/error_messages.h"
#include "core/functions/failures.h"
#include "ui/backoff.h"
#include "ui/failures.h"

namespace vantor {

namespace {

ActionOutcomeSettings& currentSettings() {
  static ActionOutcomeSettings settings;
  return settings;
}

using Clock = std::chrono::steady_clock;

// One running coroutine: whether it ended, and how. `ended` is said once, from the event loop.
class Run : public QObject {
  Q_OBJECT

 public:
  bool over = false;
  std::exception_ptr failure;
  bool stored = false;  // a check's answer

 Q_SIGNALS:
  void ended();
};

// Drives a coroutine to its end and notes how it ended. The run is shared, so whoever stops
// waiting for it leaves it behind safely.
QCoro::Task<> drive(std::shared_ptr<Run> run, QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    run->failure = std::current_exception();
  }
  run->over = true;
  emit run->ended();
}

QCoro::Task<> driveCheck(std::shared_ptr<Run> run, OutcomeCheck check) {
  try {
    run->stored = co_await check();
  } catch (...) {
    run->failure = std::current_exception();
  }
  run->over = true;
  emit run->ended();
}

// Waits until the run is over or `limit` passed (a negative limit: no limit); true when over.
QCoro::Task<bool> waitFor(std::shared_ptr<Run> run, std::chrono::milliseconds limit) {
  if (!run->over) co_await qCoro(run.get(), &Run::ended, limit);
  co_return run->over;
}

// Waits `length`; while the action is still out, its end ends the pause early (its answer is the
// best news there is).
QCoro::Task<> pause(std::shared_ptr<Run> action, std::chrono::milliseconds length) {
  if (!action->over) {
    co_await waitFor(action, length);
    co_return;
  }
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);  // a coarse timer may end a pause early
  timer.start(length);
  co_await qCoro(&timer, &QTimer::timeout);
}

void abandonIfGone(const ActionOutcomeHooks& hooks, bool hadOwner) {
  if (hadOwner && !hooks.owner) throw ActionAbandoned{};
}

}  // namespace

ActionOutcomeSettings actionOutcomeSettings() { return currentSettings(); }

void setActionOutcomeSettings(ActionOutcomeSettings settings) { currentSettings() = settings; }

bool leavesOutcomeOpen(std::exception_ptr failure) {
  if (!failure) return false;
  const std::exception_ptr module = asModuleFailure(failure);
  try {
    std::rethrow_exception(module);
  } catch (const UnansweredCall&) {
    return true;  // a function call without an answer
  } catch (const VantorClientException&) {
    return false;  // the backend's answer
  } catch (const TextFailure&) {
    return false;  // the backend's answer through the data service, or the module's own
  } catch (const BackendLibraryError& error) {
    // The database and the functions client: a time limit, a lost connection, a call broken
    // off. Their codes do not say whether the server answered; asking it again costs a read.
    const QString code = _normalizeFirebaseErrorCode(error.code());
    return code == QLatin1String("deadline-exceeded") || code == QLatin1String("unavailable") ||
           code == QLatin1String("cancelled") || code == QLatin1String("unknown") ||
           code == QLatin1String("internal");
  } catch (...) {
    return false;
  }
}

QCoro::Task<> awaitActionOutcome(QCoro::Task<> action, OutcomeCheck check, ActionOutcomeHooks hooks) {
  const ActionOutcomeSettings settings = actionOutcomeSettings();
  const bool hadOwner = !hooks.owner.isNull();
  auto run = std::make_shared<Run>();
  drive(run, std::move(action));

  if (co_await waitFor(run, settings.answerLimit)) {
    if (!run->failure) co_return;
    if (!check || !leavesOutcomeOpen(run->failure)) std::rethrow_exception(run->failure);
  }
  abandonIfGone(hooks, hadOwner);
  qDebug().noquote() << (run->over ? "an action's failure leaves its outcome open; asking the server"
                                   : "an action's answer is late; asking the server");
  if (hooks.confirming) hooks.confirming();

  if (!check) {
    // Nothing at the server tells: the action's own answer decides, however late.
    while (!co_await waitFor(run, settings.longestPause)) abandonIfGone(hooks, hadOwner);
    abandonIfGone(hooks, hadOwner);
    if (run->failure) std::rethrow_exception(run->failure);
    co_return;
  }

  Backoff pauses(settings.firstPause, settings.longestPause);
  std::optional<Clock::time_point> firstNotStored;
  for (;;) {
    abandonIfGone(hooks, hadOwner);
    if (run->over) {
      if (!run->failure) co_return;  // the answer came late
      if (!leavesOutcomeOpen(run->failure)) std::rethrow_exception(run->failure);
    }
    const bool actionOver = run->over;
    const Clock::time_point asked = Clock::now();
    auto reading = std::make_shared<Run>();
    driveCheck(reading, check);
    const bool answered = co_await waitFor(reading, settings.checkLimit);
    abandonIfGone(hooks, hadOwner);

    // A check the server refused outright is an answer: the effect cannot be seen. A sign-in that
    // ran out meanwhile (a long freeze) is renewed by the time the check is asked again.
    if (answered && reading->failure && !leavesOutcomeOpen(reading->failure) &&
        _firebaseErrorCode(asModuleFailure(reading->failure)) != QLatin1String("unauthenticated")) {
      qDebug().noquote() << "an action's check was refused:" << userFailureMessage(reading->failure);
      reading->failure = nullptr;
      reading->stored = false;
    }
    if (answered && !reading->failure) {
      if (reading->stored) co_return;
      if (actionOver) {
        if (firstNotStored && asked - *firstNotStored >= settings.settlePause)
          std::rethrow_exception(run->failure);
        if (!firstNotStored) firstNotStored = Clock::now();
        co_await pause(run, settings.settlePause);
        continue;
      }
      // Not there yet while the action may still reach the server: its end will tell more.
      firstNotStored.reset();
      co_await pause(run, pauses.next());
      continue;
    }

    // The server did not answer the check: it is not back yet.
    if (answered) qDebug().noquote() << "an action's check failed:" << userFailureMessage(reading->failure);
    firstNotStored.reset();
    co_await pause(run, pauses.next());
  }
}

}  // namespace vantor

#include "action_outcome.moc"
