#include "core/functions/failures.h"

#include <utility>

namespace vantor {

namespace {

std::optional<Json> presentDetails(std::optional<Json> details) {
  // A JSON null carries nothing: the server sent no details.
  if (details && details->is_null()) return std::nullopt;
  return details;
}

}  // namespace

VantorClientException::VantorClientException(QString code, QString message, std::optional<Json> details)
    : code_(std::move(code)), message_(std::move(message)), details_(presentDetails(std::move(details))) {}

const char* VantorClientException::what() const noexcept { return "VantorClientException"; }

TextFailure::TextFailure(QString text) : text_(std::move(text)), utf8_(text_.toUtf8()) {}

BackendLibraryError::BackendLibraryError(QString code, QString message)
    : code_(std::move(code)),
      message_(std::move(message)),
      utf8_(QStringLiteral("[%1] %2").arg(code_, message_).toUtf8()) {}

FunctionsClientError::FunctionsClientError(QString code, std::optional<QString> message,
                                           std::optional<Json> details)
    : BackendLibraryError(std::move(code), message.value_or(QString())),
      message_(std::move(message)),
      details_(presentDetails(std::move(details))) {}

QString failureText(const std::exception& failure) {
  if (const auto* text = dynamic_cast<const TextFailure*>(&failure)) return text->text();
  return QString::fromUtf8(failure.what());
}

}  // namespace vantor
