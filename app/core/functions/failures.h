// The kinds of failure that the module reports and that the message functions and the failure
// tests tell apart. Every kind is a std::exception whose what() is the failure's text form.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

namespace vantor {

// JSON as it travels to and from the backend's functions; objects keep their key order.
using Json = nlohmann::ordered_json;

// The failure of `callVantorFunction` and of a few result checks elsewhere in the module: a
// code (lower case, hyphenated), the Arabic message to show, and the server's details when it
// sent any. Its text form names only the type.
class VantorClientException : public std::exception {
 public:
  VantorClientException(QString code, QString message, std::optional<Json> details = std::nullopt);

  const QString& code() const noexcept { return code_; }
  const QString& message() const noexcept { return message_; }
  const std::optional<Json>& details() const noexcept { return details_; }

  const char* what() const noexcept override;

 private:
  QString code_;
  QString message_;
  std::optional<Json> details_;
};

// A failure that is nothing but a text. The concrete kinds below say where it came from.
class TextFailure : public std::exception {
 public:
  explicit TextFailure(QString text);

  const QString& text() const noexcept { return text_; }
  const char* what() const noexcept override { return utf8_.constData(); }

 private:
  QString text_;
  QByteArray utf8_;
};

// A failed check or a failure of the data service's transport.
class PlainError : public TextFailure {
 public:
  using TextFailure::TextFailure;
};

// Marks the failure of a function call that got no answer from the backend (a time limit ran
// out, the connection failed, the answer could not be read): the backend may or may not have
// acted on the call. A failure the backend answered is never marked.
class UnansweredCall {
 public:
  virtual ~UnansweredCall() = default;
};

// The screens' transport's failure for a call without an answer.
class UnansweredVantorClientException : public VantorClientException, public UnansweredCall {
 public:
  using VantorClientException::VantorClientException;
};

// The data service's transport's failure for a call without an answer.
class UnansweredPlainError : public PlainError, public UnansweredCall {
 public:
  using PlainError::PlainError;
};

// An argument that a function refuses before doing anything.
class InvalidArgumentError : public TextFailure {
 public:
  using TextFailure::TextFailure;
};

// A failure whose text is meant for the user as it stands.
class MessageFailure : public TextFailure {
 public:
  using TextFailure::TextFailure;
};

// A failure of the HTTPS client that is neither a time-out, nor a network failure, nor an
// unreadable answer (a TLS or HTTP protocol failure, a refused endpoint): the platform's text.
class HttpsClientError : public TextFailure {
 public:
  using TextFailure::TextFailure;
};

// A functions base URL that would send calls and tokens in the clear to another machine.
class InsecureEndpointError : public HttpsClientError {
 public:
  using HttpsClientError::HttpsClientError;
};

// A failure of one of the backend's client libraries (authentication, document database, file
// storage): a code as the library gives it and a message. Its text form is "[code] message".
class BackendLibraryError : public std::exception {
 public:
  BackendLibraryError(QString code, QString message);

  const QString& code() const noexcept { return code_; }
  const QString& message() const noexcept { return message_; }
  const char* what() const noexcept override { return utf8_.constData(); }

 private:
  QString code_;
  QString message_;
  QByteArray utf8_;
};

// A failure of the authentication client.
class AuthenticationError : public BackendLibraryError {
 public:
  using BackendLibraryError::BackendLibraryError;
};

// A failure of the backend SDK's functions client: code, message (may be absent) and details.
class FunctionsClientError : public BackendLibraryError {
 public:
  FunctionsClientError(QString code, std::optional<QString> message, std::optional<Json> details);

  const std::optional<QString>& optionalMessage() const noexcept { return message_; }
  const std::optional<Json>& details() const noexcept { return details_; }

 private:
  std::optional<QString> message_;
  std::optional<Json> details_;
};

// The text form of any failure, as the message functions read it.
QString failureText(const std::exception& failure);

// Calls `fn` with the failure held by `failure`. Anything that is not a std::exception (and an
// empty pointer) is presented as a plain error "unknown failure".
template <typename Fn>
auto withFailure(const std::exception_ptr& failure, Fn&& fn) {
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return fn(e);
    } catch (...) {
    }
  }
  return fn(PlainError(QStringLiteral("unknown failure")));
}

// The text form of a held failure, for the log.
inline QString failureText(const std::exception_ptr& failure) {
  return withFailure(failure, [](const std::exception& e) { return failureText(e); });
}

}  // namespace vantor
