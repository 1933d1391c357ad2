/*
 * Decides on a worker thread whether to serve the local cloud, then loads its library and starts
 * it. The worker checks and probes the configured endpoints at once, then waits on a condition
 * variable until windowShown or the destructor lets it go on. The future finishes whichever way
 * start returns, so those waiting on it are released also when no cloud runs. The destructor joins
 * the worker before it reads the cloud and its stop function, which is why those two need no lock.
 */
#include "embedded_cloud.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLibrary>
#include <QUrl>

#include "embedded_cloud_library.h"
#include "vantor/build_settings.h"

namespace {

struct Endpoint {
  QString host;
  int port = 0;
  // A name other than localhost is not looked up: QHostAddress takes only numeric addresses, and a
  // null one is not loopback.
  bool loopback() const { return QHostAddress(host).isLoopback() || host == QLatin1String("localhost"); }
};

Endpoint parseHostPort(const QString& hostPort) {
  // The scheme is there only so that QUrl splits host and port. A missing port comes back as -1,
  // which start turns down.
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
  // One name may have both IPv4 and IPv6 addresses; they are tried in turn until one connects.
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
      // A refused connection wakes poll as well, so SO_ERROR has to tell it from an accepted one.
      // The wait applies to each address separately.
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
  // The future is taken before the thread exists, so ready() is usable as soon as the constructor
  // returns.
  ready_ = started_.future();
  thread_ = std::thread([this, dataFolder] {
    start(dataFolder);
    started_.finish();
  });
}

EmbeddedCloud::~EmbeddedCloud() {
  {
    const std::lock_guard lock(mutex_);
    // A worker still waiting for the window wakes, sees ending_ and returns without loading
    // anything. Without this the join below would never end.
    mayLoad_ = true;
    ending_ = true;
  }
  mayLoadChanged_.notify_all();
  thread_.join();
  if (cloud_) stop_(cloud_);
}

void EmbeddedCloud::windowShown() {
  {
    const std::lock_guard lock(mutex_);
    mayLoad_ = true;
  }
  mayLoadChanged_.notify_all();
}

void EmbeddedCloud::start(const QString& dataFolder) {
  const Endpoint database = parseHostPort(QString::fromUtf8(vantor::settings::kFirestoreEndpoint));
  const Endpoint http = parseUrl(QString::fromUtf8(vantor::settings::kHttpEndpoint));
  // Both endpoints must be on loopback and have a port; if either is elsewhere, nothing is served
  // here.
  if (!database.loopback() || !http.loopback() || database.port <= 0 || http.port <= 0) return;
  const bool databaseAnswers = answers(database);
  const bool httpAnswers = answers(http);
  if (databaseAnswers && httpAnswers) return;  // a local cloud runs already
  if (databaseAnswers || httpAnswers) {
    qWarning().noquote()
        << "vantor: one of the local cloud's ports is taken by something else; not starting it";
    return;
  }

  {
    std::unique_lock lock(mutex_);
    // The predicate makes a windowShown call that came before this wait count, and sends the
    // thread back to waiting after a spurious wake-up.
    mayLoadChanged_.wait(lock, [this] { return mayLoad_; });
    // A program that ends before its window showed has made no call the cloud could answer.
    if (ending_) return;
  }
  // Kept in named locals because the options hold bare pointers into them, which must last through
  // the start call.
  const QByteArray host = database.host.toUtf8();
  const QByteArray dataDir = QDir(dataFolder).filePath(QStringLiteral("cloud")).toUtf8();
  const VantorEmbeddedCloudOptions options{host.constData(),
                                           database.port,
                                           http.port,
                                           dataDir.constData(),
                                           vantor::settings::kFirebaseProjectId,
                                           vantor::settings::functionsRegion,
                                           vantor::settings::kFirebaseStorageBucket,
                                           vantor::settings::kFirebaseApiKey};
  // The cloud's code is loaded only now that it is needed; the library lives beside the program
  // and stays loaded until the process ends.
  QLibrary library(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() +
                   QStringLiteral("/vantor_embedded_cloud"));
  // resolve loads the library on first use, so a file that cannot be loaded shows up here as a
  // null function.
  const auto start =
      reinterpret_cast<VantorEmbeddedCloudStartFunction>(library.resolve("VantorEmbeddedCloudStart"));
  const auto stop =
      reinterpret_cast<VantorEmbeddedCloudStopFunction>(library.resolve("VantorEmbeddedCloudStop"));
  if (!start || !stop) {
    qWarning().noquote() << "vantor: the local cloud could not start:" << library.errorString();
    return;
  }
  char error[512] = {};
  cloud_ = start(&options, error, sizeof error);
  if (!cloud_) {
    qWarning().noquote() << "vantor: the local cloud could not start:" << error;
    return;
  }
  stop_ = stop;
  qDebug().noquote() << "vantor: serving the local cloud inside the program, data in"
                     << QString::fromUtf8(dataDir);
}
