#include "embedded_cloud.h"

#include <QDebug>
#include <QDir>
#include <QHostAddress>
#include <QTcpSocket>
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

bool answers(const Endpoint& endpoint) {
  QTcpSocket socket;
  socket.connectToHost(endpoint.host, static_cast<quint16>(endpoint.port));
  return socket.waitForConnected(300);
}

}  // namespace

EmbeddedCloud::EmbeddedCloud(std::unique_ptr<vantor::cloud::LocalCloud> cloud,
                             std::shared_ptr<vantor::cloud::functions::FunctionsService> functions)
    : cloud_(std::move(cloud)), functions_(std::move(functions)) {}

EmbeddedCloud::~EmbeddedCloud() {
  // Stop serving before the functions go.
  cloud_->Stop();
}

std::unique_ptr<EmbeddedCloud> EmbeddedCloud::startIfNeeded(const QString& dataFolder) {
  const Endpoint database = parseHostPort(QString::fromUtf8(vantor::settings::kFirestoreEndpoint));
  const Endpoint http = parseUrl(QString::fromUtf8(vantor::settings::kHttpEndpoint));
  if (!database.loopback() || !http.loopback() || database.port <= 0 || http.port <= 0) return nullptr;
  const bool databaseAnswers = answers(database);
  const bool httpAnswers = answers(http);
  if (databaseAnswers && httpAnswers) return nullptr;  // a local cloud runs already
  if (databaseAnswers || httpAnswers) {
    qWarning().noquote() << "vantor: one of the local cloud's ports is taken by something else; not starting it";
    return nullptr;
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
    std::shared_ptr<vantor::cloud::functions::FunctionsService> functions;
    auto cloud = vantor::cloud::LocalCloud::Start(options, [&functions](vantor::cloud::LocalCloud& c) {
      functions = vantor::cloud::functions::InstallFunctions(c);
      vantor::cloud::tool::InstallToolCallable(c);
    });
    qDebug().noquote() << "vantor: serving the local cloud inside the program, data in"
                       << QString::fromStdString(options.data_dir);
    return std::unique_ptr<EmbeddedCloud>(new EmbeddedCloud(std::move(cloud), std::move(functions)));
  } catch (const std::exception& error) {
    qWarning().noquote() << "vantor: the local cloud could not start:" << error.what();
    return nullptr;
  }
}
