// The base of every screen's state: the screen's kit (services, navigation, message bars,
// dialogs), a way to start a coroutine that is dropped when the screen goes, and failures shown
// in the user's words.
//
// A state created by QML finds the kit of its engine; a test attaches one itself. The state's
// work starts in `start()`, once its view has set its properties.
//
// Inside a coroutine of the state, every wait goes through `guarded(...)`: when the screen went
// away while waiting, `guarded` throws `ScreenGone` instead of returning, so nothing after it
// touches the dead state. Writes already made stay made. `launch` runs such a coroutine without
// waiting for it and takes care of `ScreenGone` and of failures nobody caught.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QtQml/QQmlParserStatus>

#include <chrono>
#include <exception>
#include <functional>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "core/functions/failures.h"
#include "ui/backoff.h"
#include "ui/kit.h"

namespace vantor {

// The screen that waited is gone: its coroutine ends here.
struct ScreenGone {};

class ScreenState : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ANONYMOUS
  Q_INTERFACES(QQmlParserStatus)

 public:
  explicit ScreenState(QObject* parent = nullptr);

  // For states made in C++ (tests, and states owned by other states): use this kit and start.
  void attach(Kit& kit);
  bool attached() const { return kit_ != nullptr; }

  Kit& kit() const;
  Services& services() const { return kit().services(); }

  void classBegin() override;
  void componentComplete() override;

 protected:
  // The state's work begins: its kit is there and its view's properties are set.
  virtual void start() {}

  // Runs a coroutine of this state without waiting for it. ScreenGone ends it quietly; any other
  // failure that escapes it is shown in a red bar in the user's words (and logged).
  void launch(QCoro::Task<> task);

  // Waits for a future or a coroutine; throws ScreenGone when this state was destroyed
  // meanwhile (also instead of the awaited failure).
  template <typename T>
  QCoro::Task<T> guarded(QFuture<T> future);
  template <typename T>
  QCoro::Task<T> guarded(QCoro::Task<T> task);
  // Waits a while; throws ScreenGone when this state was destroyed meanwhile.
  QCoro::Task<> pauseFor(std::chrono::milliseconds length);
  // Runs `attempt` until it succeeds, for as long as `wanted` holds (asked before each attempt
  // and after each failure). A failure is logged as `what`'s; `failed` runs then, and the next
  // attempt waits out the next of `pauses`. Ends with ScreenGone when the screen goes.
  QCoro::Task<> retrying(std::function<QCoro::Task<>()> attempt, std::function<bool()> wanted,
                         std::function<void()> failed, Backoff pauses, QString what);

  void showMessage(MessageBars::Kind kind, const QString& text,
                   std::chrono::milliseconds duration = MessageBars::kDefaultDuration);
  // A bar that counts events of one kind (see MessageBars::showCount).
  void showCountMessage(MessageBars::Kind kind, const QString& key, int count,
                        const std::function<QString(int)>& text);
  // A red bar: the text, or when empty, the failure in the user's words.
  void showFailure(std::exception_ptr failure, const QString& prefix = {});

 private:
  Kit* kit_ = nullptr;
  bool started_ = false;
};

template <typename T>
QCoro::Task<T> ScreenState::guarded(QFuture<T> future) {
  QPointer<ScreenState> alive(this);
  try {
    // Awaited as a QFuture<void>: it rethrows a held failure, and never waits on a result that a
    // future which ended without one (a dropped promise) would never give.
    co_await QFuture<void>(future);
  } catch (...) {
    if (!alive) throw ScreenGone{};
    throw;
  }
  if (!alive) throw ScreenGone{};
  if constexpr (!std::is_void_v<T>) {
    if (future.resultCount() == 0) throw PlainError(QStringLiteral("the operation ended without an answer"));
    co_return future.result();
  }
}

template <typename T>
QCoro::Task<T> ScreenState::guarded(QCoro::Task<T> task) {
  QPointer<ScreenState> alive(this);
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      T value = co_await std::move(task);
      if (!alive) throw ScreenGone{};
      co_return value;
    }
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    if (!alive) throw ScreenGone{};
    throw;
  }
  if (!alive) throw ScreenGone{};
}

}  // namespace vantor
