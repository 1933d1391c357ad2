// The two transports to the backend's callable functions: one POST per call to
// `<functionsBaseUrl>/<name>` with the body {"data": <arguments>}, and an answer that holds
// either `result` or `error`.
//
// - callVantorFunction: the transport of the screens; every failure is a VantorClientException
//   with an Arabic message ready to show.
// - callCallableOverHttps: the data service's transport; failures are PlainErrors reading
//   "callable-<code>: <message>".
//
// Both give the answer's `result`, which must be a JSON object. Neither retries.
#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/functions/failures.h"

namespace vantor {

struct FunctionTransportSettings {
  // Where the functions live, without a trailing slash. Must be https unless it is loopback.
  QString baseUrl;
  // Name resolution, connection and TLS.
  std::chrono::milliseconds openLimit{std::chrono::seconds(20)};
  // From sending the request to the answer's status line and headers.
  std::chrono::milliseconds responseHeadLimit{std::chrono::seconds(60)};
  // Reading the whole answer body.
  std::chrono::milliseconds bodyLimit{std::chrono::seconds(20)};
  // A larger answer is treated as unreadable rather than held in memory.
  qint64 maxResponseBytes = 64LL * 1024 * 1024;

  // The build's functions base URL with the limits above.
  static FunctionTransportSettings defaults();
};

// The settings that calls without explicit settings use; the defaults until changed.
FunctionTransportSettings functionTransportSettings();
void setFunctionTransportSettings(FunctionTransportSettings settings);

// 127.0.0.0/8, ::1 or localhost.
bool isLoopbackHost(const QString& host);

// Whether calls may go to this base URL: https anywhere, http only to this machine
// (127.0.0.0/8, ::1, localhost).
bool isPermittedFunctionsBaseUrl(const QUrl& baseUrl);

// The URL of one call. Throws InsecureEndpointError for a base URL that is not permitted and
// InvalidArgumentError for a name that is not a bare function name.
QUrl callableFunctionUrl(const QString& baseUrl, const QString& functionName);

// The value of the authorization header for an identity token: none without a token or with
// a blank one; otherwise "Bearer " and the token as it is.
std::optional<QByteArray> authorizationHeaderValue(const std::optional<QString>& idToken);

// A copy of the value when it is a JSON object; otherwise a PlainError.
Json callableResultMap(const Json& value);

// The screens' transport. `data` is the argument map (a JSON object; null counts as empty).
QCoro::Task<Json> callVantorFunction(QString name, Json data);
QCoro::Task<Json> _callVantorFunctionOverHttps(QString name, Json data);
QCoro::Task<Json> _callVantorFunctionOverHttps(QString name, Json data, FunctionTransportSettings settings);

// The data service's transport.
QCoro::Task<Json> callCallableOverHttps(QString name, Json data);
QCoro::Task<Json> callCallableOverHttps(QString name, Json data, FunctionTransportSettings settings);

}  // namespace vantor
