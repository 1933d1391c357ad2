/*
 * Starts and stops a private D-Bus session by running a shell script, and hands out Qt connections
 * to it. The constructor has the script start the session in the object's temporary directory and
 * picks the bus address out of its output. Connections are opened to that address and their names
 * remembered, so that the destructor can drop them before it stops the session.
 */
#include "private_session_bus.h"

#include <QDBusError>
#include <QProcess>
#include <stdexcept>

namespace vantor::testing {
namespace {

QString runSession(const QStringList& arguments) {
  QProcess script;
  script.start(QStringLiteral("bash"),
               QStringList{QStringLiteral(VANTOR_DESKTOP_SESSION_SCRIPT)} + arguments);
  // Also true when bash cannot be started or runs past 60 seconds; the exit code counts only after
  // a normal exit.
  if (!script.waitForFinished(60000) || script.exitStatus() != QProcess::NormalExit ||
      script.exitCode() != 0) {
    throw std::runtime_error("desktop_session.sh " + arguments.join(u' ').toStdString() +
                             " failed: " + script.readAllStandardError().toStdString());
  }
  return QString::fromUtf8(script.readAllStandardOutput());
}

}  // namespace

PrivateSessionBus::PrivateSessionBus(Server server) {
  QStringList arguments{QStringLiteral("start"), dir_.path()};
  if (server == Server::dunst) arguments << QStringLiteral("--notification-server");
  const QString output = runSession(arguments);
  for (const QString& line : output.split(u'\n')) {
    // Only the first '=' separates name from value, so unix:path=/tmp/bus keeps its own.
    if (line.startsWith(QLatin1String("DBUS_SESSION_BUS_ADDRESS="))) address_ = line.section(u'=', 1);
  }
  if (address_.isEmpty()) throw std::runtime_error("the session gave no bus address");
}

PrivateSessionBus::~PrivateSessionBus() {
  for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
  // An exception leaving a destructor would end the whole test program.
  try {
    runSession({QStringLiteral("stop"), dir_.path()});
  } catch (const std::exception&) {
    // The processes were started by the script; a failed stop leaves nothing this test can fix.
  }
}

QDBusConnection PrivateSessionBus::connect(const QString& name) {
  // Qt keeps connection names for the whole process and returns the existing connection for a
  // known name; the address keeps two buses apart.
  const QString unique = name + QLatin1Char('-') + address_;
  connections_ << unique;
  QDBusConnection connection = QDBusConnection::connectToBus(address_, unique);
  if (!connection.isConnected()) {
    throw std::runtime_error("cannot connect to the private bus: " +
                             connection.lastError().message().toStdString());
  }
  return connection;
}

}  // namespace vantor::testing
