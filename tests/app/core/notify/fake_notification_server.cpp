/*
 * Puts an object on the bus whose slots answer the notification calls. start() exports it and
 * claims the service name, after which incoming calls run the slots. The public flags, read at
 * each call, choose between a normal reply, an error and silence, while the counter and the list
 * of received notifications keep what arrived.
 */
#include "fake_notification_server.h"

#include <QDBusError>

namespace vantor::testing {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

FakeNotificationServer::FakeNotificationServer(QDBusConnection connection)
    : connection_(std::move(connection)) {}

FakeNotificationServer::~FakeNotificationServer() { stop(); }

bool FakeNotificationServer::start() {
  // Lets start() be repeated: registering on a path still in use would fail.
  stop();
  return connection_.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
         connection_.registerService(kService);
}

void FakeNotificationServer::stop() {
  connection_.unregisterService(kService);
  connection_.unregisterObject(kPath);
}

QStringList FakeNotificationServer::GetCapabilities() {
  ++capabilityQueries;
  if (failCapabilities) {
    sendErrorReply(QDBusError::Failed, QStringLiteral("capabilities are not available"));
    return {};
  }
  return capabilities;
}

uint FakeNotificationServer::Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                                    const QString& summary, const QString& body, const QStringList& actions,
                                    const QVariantMap& hints, int expire_timeout) {
  // Recorded first, so refused and unanswered notifications count as received too.
  received.push_back({app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout});
  if (silentNotify) {
    // Holds back the automatic reply, and none is sent later, so the caller runs into its timeout.
    setDelayedReply(true);
    return 0;
  }
  if (failNotify) {
    sendErrorReply(QDBusError::LimitsExceeded, QStringLiteral("too many notifications"));
    return 0;
  }
  return ++lastId_;
}

void FakeNotificationServer::CloseNotification(uint) {}

QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version,
                                                     QString& spec_version) {
  vendor = QStringLiteral("vantor tests");
  version = QStringLiteral("1");
  spec_version = QStringLiteral("1.2");
  return QStringLiteral("fake");
}

}  // namespace vantor::testing
