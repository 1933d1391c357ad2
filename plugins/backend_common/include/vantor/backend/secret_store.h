// Secrets of the backend client (the signed-in user's refresh token) live in the desktop's
// secret service; where none runs, in a file readable by the user alone. Never in the settings.
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <optional>

namespace vantor::backend {

class SecretStore {
 public:
  // `fallbackFolder` holds the mode-0600 files used when no secret service answers.
  SecretStore(QString service, QString fallbackFolder);

  // Each runs on the UI thread's event loop and resolves there.
  QFuture<std::optional<QByteArray>> read(const QString& key) const;
  QFuture<void> write(const QString& key, const QByteArray& value) const;
  QFuture<void> remove(const QString& key) const;

  // Skip the secret service (tests, or a desktop without one).
  void setUseSecretService(bool use) { useSecretService_ = use; }

 private:
  QString fallbackPath(const QString& key) const;

  QString service_;
  QString fallbackFolder_;
  bool useSecretService_ = true;
};

}  // namespace vantor::backend
