// One run of the program per user's data folder. The first start takes a lock file in the folder
// and listens on a local socket named from the folder; a later start finds the lock taken, asks
// the first over the socket to show its window and ends. Two runs on one folder would each renew
// and spend the device's single-use session secret behind the other's back, and overwrite each
// other's store.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <iostream>
#include <memory>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

#include "engine_internal.h"

namespace {

// How long a later start waits for the first to answer, or to end and let go of the folder.
constexpr int kAnswerMilliseconds = 5000;
// How long a connection to the first may stay without a whole request.
constexpr int kRequestMilliseconds = 2000;
constexpr QByteArrayView kShowRequest = "show\n";
constexpr QByteArrayView kShownAnswer = "shown\n";

struct Claim {
  std::unique_ptr<QLockFile> lock;
  QPointer<QLocalServer> server;
  VantorVoidCallback showWindow = nullptr;
  void* userData = nullptr;
};

Claim& claim() {
  // Lives until the process ends, and with it the lock: a run lets go of its folder only once
  // it has finished writing there (its local cloud included).
  static Claim instance;
  return instance;
}

// The socket's name: from the folder, so that every data folder (every user, every test home)
// has its own. On Unix it lives in the user's private runtime folder, where no other user can
// put a socket of their own in its place.
QString serverName(const QString& dataFolder) {
  const QByteArray folder = QDir(dataFolder).canonicalPath().toUtf8();
  const QString name =
      QStringLiteral("vantor-") +
      QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(32));
#if defined(Q_OS_UNIX)
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (!runtime.isEmpty()) return QDir(runtime).filePath(name);
#endif
  return name;
}

// Asks the program listening on `name` to show its window; true once it says it has.
bool askToShow(const QString& name, const QDeadlineTimer& deadline) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(qMax<qint64>(1, deadline.remainingTime()))) return false;
#if defined(Q_OS_WIN)
  // The first run may bring its window to the front only with the leave of the program the user
  // started last, which is this one.
  AllowSetForegroundWindow(ASFW_ANY);
#endif
  socket.write(kShowRequest.data(), kShowRequest.size());
  if (!socket.waitForBytesWritten(qMax<qint64>(1, deadline.remainingTime()))) return false;
  QByteArray answer;
  while (!answer.endsWith('\n') && answer.size() <= kShownAnswer.size()) {
    if (!socket.bytesAvailable() && !socket.waitForReadyRead(qMax<qint64>(1, deadline.remainingTime())))
      break;
    answer += socket.read(kShownAnswer.size() + 1 - answer.size());
  }
  return answer == kShownAnswer;
}

void answerRequests(QLocalServer* server) {
  QObject::connect(server, &QLocalServer::newConnection, server, [server] {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      // A connection that says nothing whole in time, or too much, is dropped.
      QTimer::singleShot(kRequestMilliseconds, socket, &QLocalSocket::abort);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
        if (!socket->canReadLine()) {
          if (socket->bytesAvailable() > kShowRequest.size()) socket->abort();
          return;
        }
        if (socket->readLine(kShowRequest.size() + 1) != kShowRequest) {
          socket->abort();
          return;
        }
        // Called before the answer: the later start ends only once the window has been shown.
        const Claim& state = claim();
        if (!state.showWindow) {
          socket->abort();
          return;
        }
        state.showWindow(state.userData);
        socket->write(kShownAnswer.data(), kShownAnswer.size());
        socket->disconnectFromServer();
      });
    }
  });
}

// Listens for later starts; a socket left by a run that ended without closing it is replaced.
void listen(const QString& name) {
  auto* server = new QLocalServer(QCoreApplication::instance());
  server->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(name);
  if (!server->listen(name)) {
    std::cerr << "vantor: cannot listen for later starts on " << name.toStdString() << ": "
              << server->errorString().toStdString() << "\n";
    delete server;
    return;
  }
  answerRequests(server);
  claim().server = server;
}

}  // namespace

extern "C" {

VantorInstanceRole VantorEngineClaimDataFolder(const VantorEngineProperties* properties) {
  Claim& state = claim();
  if (state.lock || state.server) return kVantorInstanceFirst;
  const QString folder = dataFolderOf(properties);
  QDir().mkpath(folder);
  const QString name = serverName(folder);
  auto lock = std::make_unique<QLockFile>(QDir(folder).filePath(QStringLiteral("vantor.lock")));
  // Held for as long as the program runs, however long that is: only a holder that no longer
  // runs (or ran before the machine's last start) makes the lock stale.
  lock->setStaleLockTime(0);

  const QDeadlineTimer deadline(kAnswerMilliseconds);
  for (;;) {
    if (lock->tryLock(0)) {
      state.lock = std::move(lock);
      listen(name);
      return kVantorInstanceFirst;
    }
    if (lock->error() != QLockFile::LockFailedError) {
      // The folder takes no lock file (a full disk, no rights to write there): a running program
      // can still be found by its socket.
      std::cerr << "vantor: cannot take the lock file in " << folder.toStdString()
                << "; looking for a running program by its socket alone\n";
      if (askToShow(name, deadline)) return kVantorInstanceHandedOver;
      listen(name);
      return kVantorInstanceFirst;
    }
    if (askToShow(name, deadline)) return kVantorInstanceHandedOver;
    if (deadline.hasExpired()) break;
    // The holder is starting (not listening yet) or closing (no longer listening).
    QThread::msleep(100);
  }
  qint64 pid = 0;
  QString host, application;
  lock->getLockInfo(&pid, &host, &application);
  std::cerr << "vantor: another vantor (process " << pid << ") runs on " << folder.toStdString()
            << " and did not answer within " << kAnswerMilliseconds / 1000
            << " s; not starting a second one\n";
  return kVantorInstanceNotAnswered;
}

void VantorEngineSetShowWindowCallback(VantorVoidCallback callback, void* user_data) {
  Claim& state = claim();
  state.showWindow = callback;
  state.userData = user_data;
  // A run without a window to show no longer answers: a later start waits for it to end.
  if (!callback && state.server) delete state.server.data();
}

}  // extern "C"
