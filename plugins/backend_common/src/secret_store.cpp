/*
 * Keeps secrets through QKeychain jobs, with one file per key as the fallback. Each operation
 * returns a future that the job's callback finishes later, or that is already finished when the
 * secret service is switched off. With the service in use, read() turns to the file after any
 * error, write() deletes the file once the service has the value, and remove() addresses both
 * places.
 */
#include "vantor/backend/secret_store.h"

#include <qt6keychain/keychain.h>
#include <sys/stat.h>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <memory>

#include "vantor/backend/whole_file.h"

namespace vantor::backend {
namespace {

// Decides for write() which failures send the secret to the file; the others fail its future.
bool serviceUnavailable(QKeychain::Error error) {
  return error == QKeychain::NoBackendAvailable || error == QKeychain::OtherError ||
         error == QKeychain::AccessDenied || error == QKeychain::NotImplemented;
}

std::optional<QByteArray> readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

void writeFile(const QString& path, const QByteArray& value) {
  // writeWholeFile would make the folder too, but the chmod below needs it to exist already, to
  // close it to other users before the secret is written.
  QDir().mkpath(QFileInfo(path).absolutePath());
  ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0700);
  // Only the user may read the file, from its first byte on; a full disk leaves the previous
  // secret whole.
  QString error;
  // False also covers a failed sync of the folder, when the file already has the new value, so the
  // exception does not prove that the old secret is still there.
  if (!writeWholeFile(path, value, &error))
    throw std::runtime_error("cannot write the secret file: " + error.toStdString());
}

// A QPromise can only be moved; sharing it lets a job's callback hold it after the method has
// returned.
template <typename T>
std::shared_ptr<QPromise<T>> startedPromise() {
  auto promise = std::make_shared<QPromise<T>>();
  promise->start();
  return promise;
}

}  // namespace

SecretStore::SecretStore(QString service, QString fallbackFolder)
    : service_(std::move(service)), fallbackFolder_(std::move(fallbackFolder)) {}

QString SecretStore::fallbackPath(const QString& key) const {
  // Keys are our own names; keep them to a safe file name all the same.
  QString name = key;
  // "user/refresh token" becomes "user_refresh_token.secret". Keys must still differ after this
  // replacement: "a/b" and "a_b" share one file.
  for (QChar& c : name) {
    if (!c.isLetterOrNumber() && c != '_' && c != '-' && c != '.') c = '_';
  }
  return QDir(fallbackFolder_).filePath(name + ".secret");
}

QFuture<std::optional<QByteArray>> SecretStore::read(const QString& key) const {
  auto promise = startedPromise<std::optional<QByteArray>>();
  auto future = promise->future();
  const QString path = fallbackPath(key);
  if (!useSecretService_) {
    promise->addResult(readFile(path));
    promise->finish();
    return future;
  }
  auto* job = new QKeychain::ReadPasswordJob(service_);
  job->setAutoDelete(true);
  job->setKey(key);
  // Captures the path and not the store, which may be gone when the job ends.
  QObject::connect(job, &QKeychain::Job::finished, [promise, path](QKeychain::Job* done) {
    auto* read = static_cast<QKeychain::ReadPasswordJob*>(done);
    if (read->error() == QKeychain::NoError) {
      promise->addResult(std::optional<QByteArray>(read->binaryData()));
    } else {
      // Not in the secret service (or none runs): the file holds it if anything does.
      promise->addResult(readFile(path));
    }
    promise->finish();
  });
  job->start();
  return future;
}

QFuture<void> SecretStore::write(const QString& key, const QByteArray& value) const {
  auto promise = startedPromise<void>();
  auto future = promise->future();
  const QString path = fallbackPath(key);
  // Holds its own copies, as it may run after write() has returned. A failure to write the file
  // goes into the future instead of escaping into the event loop.
  auto writeFallback = [promise, path, value] {
    try {
      writeFile(path, value);
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  };
  if (!useSecretService_) {
    writeFallback();
    return future;
  }
  auto* job = new QKeychain::WritePasswordJob(service_);
  job->setAutoDelete(true);
  job->setKey(key);
  job->setBinaryData(value);
  QObject::connect(job, &QKeychain::Job::finished, [promise, path, writeFallback](QKeychain::Job* done) {
    if (done->error() == QKeychain::NoError) {
      QFile::remove(path);  // an older copy from a time without a secret service
      promise->finish();
    } else if (serviceUnavailable(done->error())) {
      qDebug().noquote() << "secret store: no secret service answers; keeping the secret in a private file";
      writeFallback();
    } else {
      promise->setException(std::make_exception_ptr(std::runtime_error(done->errorString().toStdString())));
      promise->finish();
    }
  });
  job->start();
  return future;
}

QFuture<void> SecretStore::remove(const QString& key) const {
  auto promise = startedPromise<void>();
  auto future = promise->future();
  // The file goes in both modes; left behind, it would give read() the removed secret again once
  // the service has no entry.
  QFile::remove(fallbackPath(key));
  if (!useSecretService_) {
    promise->finish();
    return future;
  }
  auto* job = new QKeychain::DeletePasswordJob(service_);
  job->setAutoDelete(true);
  job->setKey(key);
  QObject::connect(job, &QKeychain::Job::finished, [promise](QKeychain::Job*) { promise->finish(); });
  job->start();
  return future;
}

}  // namespace vantor::backend
