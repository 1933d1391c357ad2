#include "ui/message_bars.h"

#include <algorithm>

namespace vantor {

MessageBars::MessageBars(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &MessageBars::dismiss);
}

void MessageBars::show(Kind kind, const QString& text, std::chrono::milliseconds duration) {
  const auto same = [&](const Message& m) { return m.key.isEmpty() && m.kind == kind && m.text == text; };
  if (showing_ && same(current_)) {
    current_.duration = duration;
    timer_.start(duration);
    return;
  }
  if (std::any_of(queue_.begin(), queue_.end(), same)) return;
  enqueue({kind, text, duration, {}, 0});
}

void MessageBars::showCount(Kind kind, const QString& key, int count, const std::function<QString(int)>& text,
                            std::chrono::milliseconds duration) {
  if (showing_ && current_.key == key) {
    current_.count += count;
    current_.text = text(current_.count);
    current_.duration = duration;
    timer_.start(duration);
    emit currentChanged();
    return;
  }
  for (Message& waiting : queue_) {
    if (waiting.key != key) continue;
    waiting.count += count;
    waiting.text = text(waiting.count);
    return;
  }
  enqueue({kind, text(count), duration, key, count});
}

void MessageBars::enqueue(Message message) {
  queue_.push_back(std::move(message));
  if (!showing_) {
    showNext();
    return;
  }
  while (queue_.size() > static_cast<std::size_t>(kMaxWaiting)) queue_.pop_front();
  emit queueChanged();
}

void MessageBars::setClearance(qreal clearance) {
  if (qFuzzyCompare(clearance + 1, clearance_ + 1)) return;
  clearance_ = clearance;
  emit clearanceChanged();
}

QStringList MessageBars::waiting() const {
  QStringList texts;
  for (const Message& message : queue_) texts << message.text;
  return texts;
}

int MessageBars::count(const QString& key) const {
  if (showing_ && current_.key == key) return current_.count;
  for (const Message& message : queue_)
    if (message.key == key) return message.count;
  return 0;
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
  emit queueChanged();
  dismiss();
}

void MessageBars::retract(Kind kind, const QString& text) {
  if (showing_ && current_.kind == kind && current_.text == text) {
    dismiss();
    return;
  }
  const auto queued = std::find_if(queue_.begin(), queue_.end(),
                                   [&](const Message& m) { return m.kind == kind && m.text == text; });
  if (queued == queue_.end()) return;
  queue_.erase(queued);
  emit queueChanged();
}

void MessageBars::showNext() {
  current_ = queue_.front();
  queue_.pop_front();
  emit queueChanged();
  showing_ = true;
  ++serial_;
  timer_.start(current_.duration);
  emit currentChanged();
}

}  // namespace vantor
