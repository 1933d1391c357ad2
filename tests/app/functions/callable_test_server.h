// A small HTTP/1.1 server on a free loopback port for the function transport tests. It records
// every request and answers each one as its current script says: at once, late, in pieces,
// never, or by closing the connection.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace vantor::testing {

struct ServerScript {
  enum class Ending {
    Complete,            // the whole answer
    NeverAnswer,         // read the request, then say nothing and keep the connection open
    CloseWithoutAnswer,  // read the request, then close
    CloseMidBody,        // the head and half the body, then close
    StallMidBody,        // the head and half the body, then nothing more
    Raw,                 // `raw` as it stands, then close
    RawOnConnect,        // `raw` as soon as a client connects, before reading anything, then close
  };

  int status = 200;
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> extraHeaders;
  std::chrono::milliseconds headDelay{0};  // after the whole request has arrived
  std::chrono::milliseconds bodyDelay{0};  // between the head and the body
  Ending ending = Ending::Complete;
  QByteArray raw;
};

struct ReceivedRequest {
  QByteArray method;
  QByteArray target;
  QList<QPair<QByteArray, QByteArray>> headers;  // names lower-cased, values as sent
  QByteArray body;

  bool hasHeader(const QByteArray& name) const;
  QByteArray header(const QByteArray& name) const;
};

class CallableTestServer : public QObject {
 public:
  // With `tls`, the server speaks HTTPS with that configuration's certificate and key.
  explicit CallableTestServer(ServerScript script = {}, std::optional<QSslConfiguration> tls = std::nullopt);
  ~CallableTestServer() override;

  quint16 port() const { return server_->serverPort(); }
  // http://127.0.0.1:<port><path>, or https:// over TLS
  QString baseUrl(const QString& path = QStringLiteral("/vantor-local/me-central1")) const;

  void setScript(ServerScript script) { script_ = std::move(script); }
  const std::vector<ReceivedRequest>& requests() const { return requests_; }
  int connectionCount() const { return connections_; }

 private:
  void onNewConnection();
  void answer(class QTcpSocket* socket);

  ServerScript script_;
  std::unique_ptr<QTcpServer> server_;
  bool tls_ = false;
  std::vector<ReceivedRequest> requests_;
  int connections_ = 0;
};

}  // namespace vantor::testing
