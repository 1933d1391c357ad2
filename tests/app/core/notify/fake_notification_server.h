// A notification server of the test's own on a bus: it takes the freedesktop notification calls,
// keeps what it was sent, and fails or stays silent on request.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace vantor::testing {

class FakeNotificationServer : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Notification {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
  };

  // Serves on `connection` once start() is called.
  explicit FakeNotificationServer(QDBusConnection connection);
  ~FakeNotificationServer() override;

  // Takes the service's name on the bus, afresh (false when it cannot).
  bool start();
  // Gives the name up: the bus has no notification server any more.
  void stop();

  QStringList capabilities{QStringLiteral("body")};
  // Answer GetCapabilities or Notify with an error.
  bool failCapabilities = false;
  bool failNotify = false;
  // Never answer Notify.
  bool silentNotify = false;

  int capabilityQueries = 0;
  std::vector<Notification> received;

 public slots:
  QStringList GetCapabilities();
  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout);
  void CloseNotification(uint id);
  QString GetServerInformation(QString& vendor, QString& version, QString& spec_version);

 private:
  QDBusConnection connection_;
  uint lastId_ = 0;
};

}  // namespace vantor::testing
