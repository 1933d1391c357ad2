// Dialogs that a state's coroutine opens and waits on. The state asks for a dialog (a QML
// component and its properties); the window's dialog host shows it and hands back its answer.
// A test answers in the host's place.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QUrl>
#include <QVariantMap>

#include <map>
#include <memory>

#include <qcoro/qcorotask.h>

namespace vantor {

class Dialogs : public QObject {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  struct Open {
    int id = 0;
    QUrl component;
    QVariantMap properties;
  };

  explicit Dialogs(QObject* parent = nullptr);
  ~Dialogs() override;

  // Shows the dialog and gives its answer: what the dialog passed to `done`, or an invalid value
  // when it was closed without an answer. When `owner` goes away first, the dialog closes.
  QCoro::Task<QVariant> open(QObject* owner, QUrl component, QVariantMap properties = {});

  // The kit's question dialog: a title, a text, a confirming and a cancelling button (the
  // properties `title`, `text`, `confirmText`, `cancelText`, and `destructive` for a red
  // confirming button). True only when the user confirmed.
  QCoro::Task<bool> confirm(QObject* owner, QVariantMap properties);
  static QUrl confirmDialog();

  // The host's (or a test's) answer to an open dialog; nothing when it is not open any more.
  Q_INVOKABLE void answer(int id, const QVariant& value);
  // Closes every open dialog without an answer.
  void closeAll();

  const std::map<int, Open>& openDialogs() const { return open_; }
  // The newest open dialog, if any.
  const Open* top() const;

 signals:
  // The host shows the dialog; `id` identifies it in `answer`.
  void opened(int id, const QUrl& component, const QVariantMap& properties);
  // The host takes the dialog away (answered, or its owner went away).
  void closed(int id);

 private:
  void finish(int id, const QVariant& value);

  int nextId_ = 1;
  std::map<int, Open> open_;
  std::map<int, std::shared_ptr<QPromise<QVariant>>> promises_;
};

}  // namespace vantor
