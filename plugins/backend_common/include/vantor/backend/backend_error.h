// A failure of one of the backend plug-ins: the plug-in, Firebase's code for it (lower case,
// hyphenated: "invalid-custom-token", "user-token-expired", "object-not-found", "already-exists",
// "unavailable", ...) and the message.
#pragma once

#include <QString>
#include <QVariant>
#include <stdexcept>

namespace vantor::backend {

class BackendError : public std::runtime_error {
 public:
  // `details` is the backend's JSON details of the failure, when it sent any.
  BackendError(QString plugin, QString code, QString message, QVariant details = {})
      : std::runtime_error((plugin + '/' + code + ": " + message).toStdString()),
        plugin_(std::move(plugin)),
        code_(std::move(code)),
        message_(std::move(message)),
        details_(std::move(details)) {}

  const QString& plugin() const noexcept { return plugin_; }
  const QString& code() const noexcept { return code_; }
  const QString& message() const noexcept { return message_; }
  const QVariant& details() const noexcept { return details_; }

 private:
  QString plugin_;
  QString code_;
  QString message_;
  QVariant details_;
};

}  // namespace vantor::backend
