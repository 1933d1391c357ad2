// The short messages at the bottom of the window, one at a time: each shows for its time and the
// next in the queue follows. Kinds, not colours, come from the screens; the view picks the
// colour of each kind from the theme.
//
// Messages do not pile up: the same message is not queued twice, a message that counts events of
// one kind (showCount) takes the new events into its count while it shows or waits, and at most
// kMaxWaiting messages wait behind the one on show (a newer one drops the oldest waiting).
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>

namespace vantor {

class MessageBars : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the kit's message bars come from Kit.messageBars")
  Q_PROPERTY(bool showing READ showing NOTIFY currentChanged)
  Q_PROPERTY(QString text READ text NOTIFY currentChanged)
  Q_PROPERTY(Kind kind READ kind NOTIFY currentChanged)
  Q_PROPERTY(int serial READ serial NOTIFY currentChanged)
  // How many messages wait behind the one on show.
  Q_PROPERTY(int queued READ queued NOTIFY queueChanged)
  // The height at the window's foot that a bar of up to two lines takes with its margins: a list
  // leaves this much room after its last item, so that every item can be scrolled clear of a bar.
  Q_PROPERTY(int room READ room CONSTANT)
  // Room a page keeps at its foot for actions that no bar may hide (a composer, say): the bar
  // stands above it. Set by the window from the page on show.
  Q_PROPERTY(qreal clearance READ clearance WRITE setClearance NOTIFY clearanceChanged)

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
  // How many messages wait at most behind the one on show.
  static constexpr int kMaxWaiting = 3;

  explicit MessageBars(QObject* parent = nullptr);

  // Queues a message; it shows at once when nothing else does. The same message (kind and text)
  // on show starts its time afresh instead; one that waits already is not queued again.
  void show(Kind kind, const QString& text, std::chrono::milliseconds duration = kDefaultDuration);
  // A message that counts events of one kind, named by `key`: while a message of that key shows
  // or waits, `count` is added to its count and its text becomes `text(total)` (on show, in
  // place, and its time starts afresh); otherwise a message of `count` events is queued.
  void showCount(Kind kind, const QString& key, int count, const std::function<QString(int)>& text,
                 std::chrono::milliseconds duration = kDefaultDuration);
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
  static constexpr int room() { return 120; }
  qreal clearance() const { return clearance_; }
  void setClearance(qreal clearance);
  // The texts that wait, the next one first.
  QStringList waiting() const;
  // The count of the message of this key that shows or waits; 0 when there is none.
  int count(const QString& key) const;

 signals:
  void currentChanged();
  void clearanceChanged();
  void queueChanged();

 private:
  struct Message {
    Kind kind = Kind::Plain;
    QString text;
    std::chrono::milliseconds duration{0};
    QString key;  // of a counting message
    int count = 0;
  };
  void enqueue(Message message);
  void showNext();

  std::deque<Message> queue_;
  Message current_;
  bool showing_ = false;
  int serial_ = 0;
  qreal clearance_ = 0;
  QTimer timer_;
};

}  // namespace vantor
