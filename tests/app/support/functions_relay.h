// A loopback HTTP server that stands between the program's function transports and the local
// cloud: every call goes on to the cloud and its answer comes back, except for the functions a
// test scripts. A scripted function answers what the test says instead (the cloud never sees the
// call), is forwarded but held until the test releases it, or is dropped (taken and never
// answered, as on a dead network path).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <functional>
#include <vector>

class QTcpSocket;

namespace vantor::testing {

class FunctionsRelay : public QObject {
 public:
  explicit FunctionsRelay(QString cloudBaseUrl);
  ~FunctionsRelay() override;

  // "http://127.0.0.1:<port>/vantor-local/me-central1".
  QString baseUrl() const;

  // The function answers this HTTP status and JSON body from now on, after `delay`.
  void answer(const QString& function, int status, const QByteArray& body,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // The function's answers from the cloud wait until release().
  void hold(const QString& function);
  // The function's calls are taken and never answered; the cloud never sees them.
  void drop(const QString& function);
  // Sends the held answers, and forwards the function's calls from now on.
  void release(const QString& function);
  // The cloud's answers to the function reach the caller changed by `change`.
  void rewrite(const QString& function, std::function<QByteArray(const QByteArray&)> change);
  // Forwards the function's calls again, answers unchanged.
  void forward(const QString& function);

  // How many calls of the function arrived, and how many answers from the cloud wait.
  int calls(const QString& function) const { return calls_.value(function); }
  int held(const QString& function) const;
  // The cloud's answer bodies to the function, oldest first.
  std::vector<QByteArray> answersOf(const QString& function) const;

 private:
  struct Script {
    enum class Kind { Answer, Hold, Drop } kind = Kind::Answer;
    int status = 200;
    QByteArray body;
    std::chrono::milliseconds delay{0};
  };
  struct Pending {
    QString function;
    QPointer<QTcpSocket> socket;
    int status = 0;
    QByteArray body;
  };

  void onConnection();
  void handle(QTcpSocket* socket, const QByteArray& target, const QByteArray& authorization,
              const QByteArray& body);
  static void reply(QTcpSocket* socket, int status, const QByteArray& body);

  QString cloudBaseUrl_;
  QTcpServer server_;
  QNetworkAccessManager network_;
  QHash<QString, Script> scripts_;
  QHash<QString, std::function<QByteArray(const QByteArray&)>> rewrites_;
  QHash<QString, int> calls_;
  std::vector<Pending> pending_;
  QHash<QString, std::vector<QByteArray>> answers_;
};

}  // namespace vantor::testing
