/*
 * Plays scripted HTTP or HTTPS answers to clients on loopback and keeps their requests for the
 * tests to examine. Each connection has its own buffer, which grows with every readyRead until
 * parseRequest finds a complete request; the request is then stored and answer() sends the
 * script's reply through timers. A connection gets at most one answer, and RawOnConnect replies
 * without waiting for a request. Everything runs on Qt signals and timers, so the server moves
 * only while its thread's event loop runs.
 */
#include "callable_test_server.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <stdexcept>

namespace vantor::testing {

// parseRequest stores names in lower case, so lowering the name asked for makes the lookup ignore
// case. This tells a missing header from one sent empty, for which header() gives an empty value
// alike.
bool ReceivedRequest::hasHeader(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name.toLower()) return true;
  }
  return false;
}

// If a header was sent more than once, the first one counts.
QByteArray ReceivedRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name.toLower()) return value;
  }
  return {};
}

namespace {

// Hands over each connection at once as a QSslSocket whose server handshake has started; its
// readyRead then carries the decrypted request.
class TlsTcpServer : public QTcpServer {
 public:
  explicit TlsTcpServer(QSslConfiguration configuration) : configuration_(std::move(configuration)) {}

 protected:
  void incomingConnection(qintptr descriptor) override {
    auto* socket = new QSslSocket(this);
    // The socket must own the descriptor and have its certificate and key before the handshake
    // starts.
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    socket->setSslConfiguration(configuration_);
    socket->startServerEncryption();
    // Only sockets queued this way come out of nextPendingConnection().
    addPendingConnection(socket);
  }

 private:
  QSslConfiguration configuration_;
};

// Parses a complete request from the front of `buffer`; false while more bytes are needed.
bool parseRequest(const QByteArray& buffer, ReceivedRequest& request) {
  const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
  if (headEnd < 0) return false;
  // Splitting at the line feed leaves a carriage return on each line: trimmed() takes it off the
  // request line, chop() off the headers.
  const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
  const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
  // From here on `request` may be filled in part even when the result is false, so it counts only
  // after true.
  request = {};
  request.method = requestLine.value(0);
  request.target = requestLine.value(1);
  qsizetype contentLength = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    QByteArray line = lines[i];
    if (line.endsWith('\r')) line.chop(1);
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) continue;
    const QByteArray name = line.left(colon).toLower();
    QByteArray value = line.mid(colon + 1);
    if (value.startsWith(' ')) value.remove(0, 1);  // the one blank after the colon; the rest is kept
    if (name == "content-length") contentLength = value.trimmed().toLongLong();
    request.headers.append({name, value});
  }
  // With headEnd at 100 and a content length of 20, 124 bytes are needed, the 4 being the blank
  // line. Without a Content-Length the request ends there.
  if (buffer.size() < headEnd + 4 + contentLength) return false;
  request.body = buffer.mid(headEnd + 4, contentLength);
  return true;
}

QByteArray headOf(const ServerScript& script) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(script.status) + " Scripted\r\n";
  head += "Content-Type: application/json; charset=utf-8\r\n";
  // The full size is announced even when the script sends only half the body, so the client can
  // tell that the answer was cut short.
  head += "Content-Length: " + QByteArray::number(script.body.size()) + "\r\n";
  for (const auto& [name, value] : script.extraHeaders) head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

}  // namespace

CallableTestServer::CallableTestServer(ServerScript script, std::optional<QSslConfiguration> tls)
    : script_(std::move(script)), tls_(tls.has_value()) {
  if (tls) {
    server_ = std::make_unique<TlsTcpServer>(*tls);
  } else {
    server_ = std::make_unique<QTcpServer>();
  }
  connect(server_.get(), &QTcpServer::newConnection, this, &CallableTestServer::onNewConnection);
  // Port 0 lets the system pick a free port, which port() then reports.
  if (!server_->listen(QHostAddress::LocalHost, 0)) {
    throw std::runtime_error("the test server cannot listen on loopback");
  }
}

CallableTestServer::~CallableTestServer() { server_->close(); }

QString CallableTestServer::baseUrl(const QString& path) const {
  return QStringLiteral("%1://127.0.0.1:%2%3").arg(tls_ ? "https" : "http").arg(port()).arg(path);
}

void CallableTestServer::onNewConnection() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    ++connections_;
    // The sockets start as children of `server_`; from here this object owns them.
    socket->setParent(this);
    // Shared, because the handler outlives this call and needs the same buffer and flag each time
    // it runs.
    auto buffer = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    auto consume = [this, socket, buffer, answered] {
      *buffer += socket->readAll();
      ReceivedRequest request;
      if (*answered || !parseRequest(*buffer, request)) return;
      *answered = true;
      requests_.push_back(std::move(request));
      answer(socket);
    };
    connect(socket, &QTcpSocket::readyRead, socket, consume);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (script_.ending == ServerScript::Ending::RawOnConnect) {
      *answered = true;
      socket->write(script_.raw);
      socket->disconnectFromHost();
    }
  }
}

void CallableTestServer::answer(QTcpSocket* socket) {
  // A copy, so that setScript() during the delays affects later requests only.
  const ServerScript script = script_;
  using Ending = ServerScript::Ending;
  auto sendHead = [socket, script] {
    if (script.ending == Ending::NeverAnswer) return;
    if (script.ending == Ending::CloseWithoutAnswer) {
      socket->disconnectFromHost();
      return;
    }
    if (script.ending == Ending::Raw) {
      socket->write(script.raw);
      socket->disconnectFromHost();
      return;
    }
    socket->write(headOf(script));
    // Sends the head before the body's delay begins, so the client can see it alone.
    socket->flush();
    // With the socket as context, the timer does not fire after the socket is deleted.
    QTimer::singleShot(script.bodyDelay, socket, [socket, script] {
      switch (script.ending) {
        case Ending::CloseMidBody:
          socket->write(script.body.left(script.body.size() / 2));
          socket->disconnectFromHost();
          break;
        case Ending::StallMidBody:
          socket->write(script.body.left(script.body.size() / 2));
          socket->flush();
          break;
        default:
          socket->write(script.body);
          socket->disconnectFromHost();
          break;
      }
    });
  };
  QTimer::singleShot(script.headDelay, socket, sendHead);
}

}  // namespace vantor::testing
