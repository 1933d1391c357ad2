// A driver for end-to-end tests: when the environment names a local socket in
// VANTOR_TEST_DRIVER, the engine listens there for one-line commands that find, click and grab
// the view's items by their object names, evaluate an expression in the root view's context,
// and close the top-level window. Without that variable nothing listens.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickView>

class QLocalServer;
class QLocalSocket;

class TestDriver : public QObject {
  Q_OBJECT

 public:
  // Starts listening when the environment asks for it; returns null otherwise.
  static TestDriver* startIfRequested(QQuickView* view);

 private:
  TestDriver(QQuickView* view, QLocalServer* server);
  void onConnection();
  QByteArray handle(const QByteArray& line);

  QPointer<QQuickView> view_;
  QLocalServer* server_;
};
