#include "functions_relay.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <stdexcept>

namespace vantor::testing {

namespace {

struct Request {
  QByteArray target;
  QByteArray authorization;
  QByteArray body;
};

// A whole request from the front of `buffer`; false while bytes are missing.
bool parse(const QByteArray& buffer, Request& request) {
  const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
  if (headEnd < 0) return false;
  const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
  request = {};
  request.target = lines.value(0).trimmed().split(' ').value(1);
  qsizetype length = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) continue;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") length = value.toLongLong();
    if (name == "authorization") request.authorization = value;
  }
  if (buffer.size() < headEnd + 4 + length) return false;
  request.body = buffer.mid(headEnd + 4, length);
  return true;
}

}  // namespace

FunctionsRelay::FunctionsRelay(QString cloudBaseUrl) : cloudBaseUrl_(std::move(cloudBaseUrl)) {
  connect(&server_, &QTcpServer::newConnection, this, &FunctionsRelay::onConnection);
  if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("the relay cannot listen");
}

FunctionsRelay::~FunctionsRelay() { server_.close(); }

QString FunctionsRelay::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(QUrl(cloudBaseUrl_).path());
}

void FunctionsRelay::answer(const QString& function, int status, const QByteArray& body,
                            std::chrono::milliseconds delay) {
  scripts_.insert(function, {Script::Kind::Answer, status, body, delay});
}

void FunctionsRelay::hold(const QString& function) {
  scripts_.insert(function, {Script::Kind::Hold, 0, {}, {}});
}

void FunctionsRelay::drop(const QString& function) {
  scripts_.insert(function, {Script::Kind::Drop, 0, {}, {}});
}

void FunctionsRelay::release(const QString& function) {
  scripts_.remove(function);
  std::vector<Pending> waiting;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->function == function) {
      waiting.push_back(*it);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (const Pending& answer : waiting) {
    if (answer.socket) reply(answer.socket, answer.status, answer.body);
  }
}

void FunctionsRelay::rewrite(const QString& function, std::function<QByteArray(const QByteArray&)> change) {
  rewrites_.insert(function, std::move(change));
}

void FunctionsRelay::forward(const QString& function) {
  scripts_.remove(function);
  rewrites_.remove(function);
}

int FunctionsRelay::held(const QString& function) const {
  int count = 0;
  for (const Pending& answer : pending_) count += answer.function == function;
  return count;
}

std::vector<QByteArray> FunctionsRelay::answersOf(const QString& function) const {
  return answers_.value(function);
}

void FunctionsRelay::onConnection() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    socket->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    auto taken = std::make_shared<bool>(false);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, taken] {
      *buffer += socket->readAll();
      Request request;
      if (*taken || !parse(*buffer, request)) return;
      *taken = true;
      handle(socket, request.target, request.authorization, request.body);
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }
}

void FunctionsRelay::handle(QTcpSocket* socket, const QByteArray& target, const QByteArray& authorization,
                            const QByteArray& body) {
  const QString function = QString::fromUtf8(target.mid(target.lastIndexOf('/') + 1));
  calls_[function] += 1;
  const auto script = scripts_.constFind(function);
  if (script != scripts_.cend() && script->kind == Script::Kind::Drop) return;
  if (script != scripts_.cend() && script->kind == Script::Kind::Answer) {
    QPointer<QTcpSocket> client(socket);
    QTimer::singleShot(script->delay, this, [client, status = script->status, body = script->body] {
      if (client) reply(client, status, body);
    });
    return;
  }
  QNetworkRequest call(QUrl(cloudBaseUrl_ + QLatin1Char('/') + function));
  call.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json; charset=utf-8"));
  if (!authorization.isEmpty()) call.setRawHeader("authorization", authorization);
  QNetworkReply* answer = network_.post(call, body);
  QPointer<QTcpSocket> client(socket);
  connect(answer, &QNetworkReply::finished, this, [this, answer, client, function] {
    answer->deleteLater();
    const int status = answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QByteArray content = answer->readAll();
    answers_[function].push_back(content);
    if (const auto change = rewrites_.constFind(function); change != rewrites_.cend())
      content = (*change)(content);
    const auto script = scripts_.constFind(function);
    if (script != scripts_.cend() && script->kind == Script::Kind::Hold) {
      pending_.push_back({function, client, status == 0 ? 503 : status, content});
      return;
    }
    if (client) reply(client, status == 0 ? 503 : status, content);
  });
}

void FunctionsRelay::reply(QTcpSocket* socket, int status, const QByteArray& body) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Relayed\r\n";
  head += "Content-Type: application/json; charset=utf-8\r\n";
  head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  socket->write(head + body);
  socket->disconnectFromHost();
}

}  // namespace vantor::testing
