// The short messages at the bottom of the window, one at a time: each shows for its time and the
// next in the queue follows. Kinds, not colours, come from the screens; the view picks the
// colour of each kind from the theme.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>

namespace vantor {

class MessageBars : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the kit's message bars come from Kit.messageBars")
  Q_PROPERTY(bool showing READ showing NOTIFY currentChanged)
  Q_PROPERTY(QString text READ text NOTIFY currentChanged)
  Q_PROPERTY(Kind kind READ kind NOTIFY currentChanged)
  Q_PROPERTY(int serial READ serial NOTIFY currentChanged)

 public:
  enum class Kind {
    Plain,    // the theme's own colour
    Success,  // green
    Failure,  // red
    Notice,   // orange
    Info,     // blue-grey
  };
  Q_ENUM(Kind)

  static constexpr std::chrono::milliseconds kDefaultDuration{4000};

  explicit MessageBars(QObject* parent = nullptr);

  // Queues a message; it shows at once when nothing else does.
  void show(Kind kind, const QString& text, std::chrono::milliseconds duration = kDefaultDuration);
  // Ends the message on show (the next queued one follows).
  Q_INVOKABLE void dismiss();
  // Ends the message on show and drops the queue.
  void clear();
  // Takes back one message that no longer holds: ended when it is on show, else dropped from
  // the queue.
  void retract(Kind kind, const QString& text);

  bool showing() const { return showing_; }
  QString text() const { return current_.text; }
  Kind kind() const { return current_.kind; }
  std::chrono::milliseconds duration() const { return current_.duration; }
  // Grows by one with every message shown, so a view can tell two equal messages apart.
  int serial() const { return serial_; }
  int queued() const { return static_cast<int>(queue_.size()); }

 signals:
  void currentChanged();

 private:
  struct Message {
    Kind kind = Kind::Plain;
    QString text;
    std::chrono::milliseconds duration{0};
  };
  void showNext();

  std::deque<Message> queue_;
  Message current_;
  bool showing_ = false;
  int serial_ = 0;
  QTimer timer_;
};

}  // namespace vantor
