#include "embedded_cloud.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDebug>
#include <QDir>
#include <QHostAddress>
#include <QUrl>

#include "vantor/build_settings.h"
#include "vantor/cloud/functions_http.h"
#include "vantor/cloud/local_cloud.h"
#include "vantor/cloud/tool_http.h"

namespace {

struct Endpoint {
  QString host;
  int port = 0;
  bool loopback() const { return QHostAddress(host).isLoopback() || host == QLatin1String("localhost"); }
};

Endpoint parseHostPort(const QString& hostPort) {
  const QUrl url(QStringLiteral("tcp://") + hostPort);
  return {url.host(), url.port()};
}

Endpoint parseUrl(const QString& text) {
  const QUrl url(text);
  return {url.host(), url.port(url.scheme() == QLatin1String("https") ? 443 : 80)};
}

// Whether something accepts a connection there within 300 ms (on loopback a refusal is immediate).
bool answers(const Endpoint& endpoint) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const QByteArray host = endpoint.host.toUtf8();
  const QByteArray port = QByteArray::number(endpoint.port);
  if (getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0) return false;
  bool connected = false;
  for (addrinfo* address = found; address && !connected; address = address->ai_next) {
    const int fd = socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
      connected = true;
    } else if (errno == EINPROGRESS) {
      pollfd wait{fd, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      connected = poll(&wait, 1, 300) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                  error == 0;
    }
    close(fd);
  }
  freeaddrinfo(found);
  return connected;
}

}  // namespace

EmbeddedCloud::EmbeddedCloud(const QString& dataFolder) {
  started_.start();
  ready_ = started_.future();
  thread_ = std::thread([this, dataFolder] {
    start(dataFolder);
    started_.finish();
  });
}

EmbeddedCloud::~EmbeddedCloud() {
  thread_.join();
  // Stop serving before the functions go.
  if (cloud_) cloud_->Stop();
}

void EmbeddedCloud::start(const QString& dataFolder) {
  const Endpoint database = parseHostPort(QString::fromUtf8(vantor::settings::kFirestoreEndpoint));
  const Endpoint http = parseUrl(QString::fromUtf8(vantor::settings::kHttpEndpoint));
  if (!database.loopback() || !http.loopback() || database.port <= 0 || http.port <= 0) return;
  const bool databaseAnswers = answers(database);
  const bool httpAnswers = answers(http);
  if (databaseAnswers && httpAnswers) return;  // a local cloud runs already
  if (databaseAnswers || httpAnswers) {
    qWarning().noquote()
        << "vantor: one of the local cloud's ports is taken by something else; not starting it";
    return;
  }

  vantor::cloud::LocalCloudOptions options;
  options.host = database.host.toStdString();
  options.grpc_port = database.port;
  options.http_port = http.port;
  options.data_dir = QDir(dataFolder).filePath(QStringLiteral("cloud")).toStdString();
  options.project_id = vantor::settings::kFirebaseProjectId;
  options.region = vantor::settings::functionsRegion;
  options.bucket = vantor::settings::kFirebaseStorageBucket;
  options.api_key = vantor::settings::kFirebaseApiKey;
  try {
    // The functions and the patient and admin tool's callable are in place before the first
    // request is answered.
    auto cloud = vantor::cloud::LocalCloud::Start(options, [this](vantor::cloud::LocalCloud& c) {
      functions_ = vantor::cloud::functions::InstallFunctions(c);
      vantor::cloud::tool::InstallToolCallable(c);
    });
    cloud_ = std::move(cloud);
    qDebug().noquote() << "vantor: serving the local cloud inside the program, data in"
                       << QString::fromStdString(options.data_dir);
  } catch (const std::exception& error) {
    qWarning().noquote() << "vantor: the local cloud could not start:" << error.what();
  }
}
