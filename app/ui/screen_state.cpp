#include "ui/screen_state.h"

#include <QDebug>
#include <QQmlEngine>

#include <qcoro/qcorotimer.h>

#include "ui/failures.h"

namespace vantor {

ScreenState::ScreenState(QObject* parent) : QObject(parent) {}

void ScreenState::attach(Kit& kit) {
  kit_ = &kit;
  if (!started_) {
    started_ = true;
    start();
  }
}

Kit& ScreenState::kit() const {
  if (!kit_) qFatal("%s is not attached to a screen kit", metaObject()->className());
  return *kit_;
}

void ScreenState::classBegin() { kit_ = Kit::of(qmlEngine(this)); }

void ScreenState::componentComplete() {
  if (!kit_) kit_ = Kit::of(qmlEngine(this));
  if (kit_)
    attach(*kit_);
  else
    qWarning().noquote() << metaObject()->className() << "was made outside a screen kit's engine";
}

void ScreenState::launch(QCoro::Task<> task) {
  [](QPointer<ScreenState> self, QCoro::Task<> task) -> QCoro::Task<> {
    try {
      co_await std::move(task);
    } catch (const ScreenGone&) {
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      if (self) {
        self->showFailure(failure);
      } else {
        qDebug().noquote() << "a screen's work failed after the screen went:" << userFailureMessage(failure);
      }
    }
  }(QPointer<ScreenState>(this), std::move(task));
}

QCoro::Task<> ScreenState::pauseFor(std::chrono::milliseconds length) {
  co_await guarded(QCoro::sleepFor(length));
}

QCoro::Task<> ScreenState::retrying(std::function<QCoro::Task<>()> attempt, std::function<bool()> wanted,
                                    std::function<void()> failed, Backoff pauses, QString what) {
  while (wanted()) {
    try {
      co_await guarded(attempt());
      co_return;
    } catch (const ScreenGone&) {
      throw;
    } catch (...) {
      qDebug().noquote() << what << "failed:" << userFailureMessage(std::current_exception());
    }
    if (!wanted()) co_return;
    failed();
    co_await pauseFor(pauses.next());
  }
}

void ScreenState::showMessage(MessageBars::Kind kind, const QString& text,
                              std::chrono::milliseconds duration) {
  kit().messageBars()->show(kind, text, duration);
}

void ScreenState::showCountMessage(MessageBars::Kind kind, const QString& key, int count,
                                   const std::function<QString(int)>& text) {
  kit().messageBars()->showCount(kind, key, count, text);
}

void ScreenState::showFailure(std::exception_ptr failure, const QString& prefix) {
  const QString reason = userFailureMessage(failure);
  qDebug().noquote() << metaObject()->className() << "failed:" << reason;
  showMessage(MessageBars::Kind::Failure, prefix + reason);
}

}  // namespace vantor
