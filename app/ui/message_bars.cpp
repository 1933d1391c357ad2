#include "ui/message_bars.h"

#include <algorithm>

namespace vantor {

MessageBars::MessageBars(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &MessageBars::dismiss);
}

void MessageBars::show(Kind kind, const QString& text, std::chrono::milliseconds duration) {
  queue_.push_back({kind, text, duration});
  if (!showing_) showNext();
}

void MessageBars::dismiss() {
  if (!showing_) return;
  timer_.stop();
  showing_ = false;
  if (!queue_.empty()) {
    showNext();
  } else {
    emit currentChanged();
  }
}

void MessageBars::clear() {
  queue_.clear();
  dismiss();
}

void MessageBars::retract(Kind kind, const QString& text) {
  if (showing_ && current_.kind == kind && current_.text == text) {
    dismiss();
    return;
  }
  const auto queued = std::find_if(queue_.begin(), queue_.end(),
                                   [&](const Message& m) { return m.kind == kind && m.text == text; });
  if (queued != queue_.end()) queue_.erase(queued);
}

void MessageBars::showNext() {
  current_ = queue_.front();
  queue_.pop_front();
  showing_ = true;
  ++serial_;
  timer_.start(current_.duration);
  emit currentChanged();
}

}  // namespace vantor
