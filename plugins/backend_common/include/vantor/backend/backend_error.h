// A failure of one of the backend plug-ins: the plug-in, Firebase's code for it (lower case,
// hyphenated: "invalid-custom-token", "user-token-expired", "object-not-found", "already-exists",
// "unavailable", ...) and the message.
#pragma once

#include <QString>
#include <stdexcept>

namespace vantor::backend {

class BackendError : public std::runtime_error {
 public:
  BackendError(QString plugin, QString code, QString message)
      : std::runtime_error((plugin + '/' + code + ": " + message).toStdString()),
        plugin_(std::move(plugin)),
        code_(std::move(code)),
        message_(std::move(message)) {}

  const QString& plugin() const noexcept { return plugin_; }
  const QString& code() const noexcept { return code_; }
  const QString& message() const noexcept { return message_; }

 private:
  QString plugin_;
  QString code_;
  QString message_;
};

}  // namespace vantor::backend
