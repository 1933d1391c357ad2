// Runs a coroutine to its end on a local event loop and keeps its value or its failure. A
// watchdog ends the wait if the coroutine never finishes, so a hang shows as a failed test.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

namespace vantor::testing {

template <typename T>
struct TaskOutcome {
  bool finished = false;
  std::optional<T> value;
  std::exception_ptr failure;
  std::chrono::milliseconds elapsed{0};
};

namespace detail {

template <typename T>
struct TaskRun {
  TaskOutcome<T> outcome;
  QEventLoop* loop = nullptr;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<TaskRun<T>> run) {
  try {
    run->outcome.value = co_await std::move(task);
  } catch (...) {
    run->outcome.failure = std::current_exception();
  }
  run->outcome.finished = true;
  if (run->loop) run->loop->quit();
}

}  // namespace detail

template <typename T>
TaskOutcome<T> runTask(QCoro::Task<T> task, std::chrono::milliseconds watchdog = std::chrono::seconds(20)) {
  auto run = std::make_shared<detail::TaskRun<T>>();
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  run->loop = &loop;
  auto driver = detail::drive(std::move(task), run);
  if (!run->outcome.finished) {
    QTimer::singleShot(watchdog, &loop, &QEventLoop::quit);
    loop.exec();
  }
  run->loop = nullptr;
  run->outcome.elapsed = std::chrono::milliseconds(clock.elapsed());
  return run->outcome;
}

// Lets queued work (deferred deletions, late timers) run for a moment.
inline void spinEventLoop(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace vantor::testing
