/*
 * Lets a test steer the running view over a local socket, with one text line per command and one
 * line of JSON per reply. onConnection cuts the incoming data into lines, handle() carries each
 * out on the view, and answer() or failure() builds the reply. Commands are served from the event
 * loop, so nothing is answered while that loop is blocked.
 */
#include "test_driver.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QTest>
#include <iostream>

namespace {

// Searches depth first, a parent before its children. The first visible match wins, so of two
// visible items with one name the earlier is found.
QQuickItem* findVisibleItem(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name && root->isVisible()) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findVisibleItem(child, name)) return found;
  }
  return nullptr;
}

// Compact JSON holds no line break, so the newline marks the end of the reply, as in
// {"found":false,"ok":true}.
QByteArray answer(bool ok, const QJsonObject& body) {
  QJsonObject reply = body;
  reply["ok"] = ok;
  return QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray failure(const QString& message) { return answer(false, {{"error", message}}); }

}  // namespace

TestDriver* TestDriver::startIfRequested(QQuickView* view) {
  const QString path = qEnvironmentVariable("VANTOR_TEST_DRIVER");
  if (path.isEmpty()) return nullptr;
  auto* server = new QLocalServer();
  // A socket file left by an earlier run would make listen() fail.
  QLocalServer::removeServer(path);
  if (!server->listen(path)) {
    std::cerr << "engine: the test driver cannot listen on " << path.toStdString() << "\n";
    delete server;
    return nullptr;
  }
  return new TestDriver(view, server);
}

TestDriver::TestDriver(QQuickView* view, QLocalServer* server) : QObject(view), view_(view), server_(server) {
  // The view owns the driver and the driver owns the server, so listening stops when the view is
  // destroyed.
  server_->setParent(this);
  connect(server_, &QLocalServer::newConnection, this, &TestDriver::onConnection);
}

void TestDriver::onConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // One readyRead may bring several commands or only part of one; an unfinished line waits in
      // the socket's buffer.
      while (socket->canReadLine()) {
        const QByteArray reply = handle(socket->readLine().trimmed());
        socket->write(reply);
        socket->flush();
      }
    });
  }
}

QByteArray TestDriver::handle(const QByteArray& line) {
  if (!view_) return failure("the view is gone");
  // Only the first space splits the line: "find send button" looks for an item named "send
  // button".
  const int space = line.indexOf(' ');
  const QByteArray command = space < 0 ? line : line.left(space);
  const QString argument = space < 0 ? QString() : QString::fromUtf8(line.mid(space + 1));

  if (command == "find" || command == "click") {
    QQuickItem* item = findVisibleItem(view_->contentItem(), argument);
    // A missing item is a regular answer, not a failure, so a test can ask again until the item
    // appears.
    if (!item) return answer(true, {{"found", false}});
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    if (command == "click") {
      // Through the window system's input path, as a real click arrives.
      QTest::mouseClick(view_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    return answer(true, {{"found", true},
                         {"text", item->property("text").toString()},
                         {"x", centre.x()},
                         {"y", centre.y()}});
  }
  if (command == "eval") {
    QObject* root = view_->rootObject();
    if (!root) return failure("no root view");
    QQmlExpression expression(view_->engine()->contextForObject(root), root, argument);
    const QVariant value = expression.evaluate();
    if (expression.hasError()) return failure(expression.error().toString());
    return answer(true, {{"value", QJsonValue::fromVariant(value)}});
  }
  if (command == "grab") {
    if (!view_->grabWindow().save(argument)) return failure("cannot save " + argument);
    return answer(true, {});
  }
  if (command == "close") {
    // The view may sit inside a host window, and the close has to reach the outermost one.
    QWindow* top = view_;
    while (top->parent()) top = top->parent();
    // Queued, so that the reply is written before closing can take down the view and this driver
    // with it.
    QMetaObject::invokeMethod(top, &QWindow::close, Qt::QueuedConnection);
    return answer(true, {});
  }
  return failure("unknown command");
}
