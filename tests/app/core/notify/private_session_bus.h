// A session bus of the test's own (desktop_session.sh beside this file), optionally with a real
// notification server (dunst) on an Xvfb display, stopped again when the object goes.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <QTemporaryDir>

namespace vantor::testing {

class PrivateSessionBus {
 public:
  enum class Server { none, dunst };
  explicit PrivateSessionBus(Server server = Server::none);
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  const QString& address() const { return address_; }
  // A new connection of this process to the bus, under a name of its own.
  QDBusConnection connect(const QString& name);

 private:
  QTemporaryDir dir_;
  QString address_;
  QStringList connections_;
};

}  // namespace vantor::testing
