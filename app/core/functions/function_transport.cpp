#include "core/functions/function_transport.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <utility>

#include "core/functions/callable_exchange.h"
#include "core/functions/error_messages.h"
#include "vantor/build_settings.h"

namespace vantor {

namespace {

FunctionTransportSettings& currentSettings() {
  static FunctionTransportSettings settings = FunctionTransportSettings::defaults();
  return settings;
}

const QString& invalidAnswerText() {
  static const QString text = QStringLiteral("استجابة الخادم غير صالحة.");
  return text;
}

const QString& unreachableText() {
  static const QString text = QStringLiteral("تعذر الاتصال بالخادم حالياً. تحقق من الإنترنت ثم أعد المحاولة.");
  return text;
}

const QString& tookTooLongText() {
  static const QString text =
      QStringLiteral("استغرقت العملية وقتاً أطول من المتوقع. تحقق من الإنترنت ثم أعد المحاولة.");
  return text;
}

const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json& memberOrNull(const Json& object, const char* key) {
  static const Json null;
  const Json* value = member(object, key);
  return value ? *value : null;
}

// The screens' reading of an answer: a result map or a VantorClientException.
Json resultForScreens(const CallableAnswer& answer) {
  switch (answer.kind) {
    case CallableAnswer::Kind::TimedOut:
      throw UnansweredVantorClientException(QStringLiteral("deadline-exceeded"), tookTooLongText());
    case CallableAnswer::Kind::NetworkFailure:
      throw UnansweredVantorClientException(QStringLiteral("unavailable"), unreachableText());
    case CallableAnswer::Kind::Unreadable:
      throw UnansweredVantorClientException(QStringLiteral("internal"), invalidAnswerText());
    case CallableAnswer::Kind::Answered:
      break;
  }
  const Json& body = answer.body;
  // Something answered, but not the functions' protocol (a proxy's page, say): whether the call
  // reached the function is not known.
  if (!body.is_object())
    throw UnansweredVantorClientException(QStringLiteral("internal"), invalidAnswerText());
  if (answer.isSuccessStatus()) {
    if (const Json* result = member(body, "result")) return callableResultMap(*result);
  }
  const Json* error = member(body, "error");
  if (!error || !error->is_object())
    throw UnansweredVantorClientException(QStringLiteral("unavailable"), unreachableText());

  QString code = _callableHttpErrorCode(memberOrNull(*error, "status"));
  const Json& details = memberOrNull(*error, "details");
  if (details.is_object()) {
    const Json& reason = memberOrNull(details, "reason");
    if (reason.is_string() && reason.get_ref<const Json::string_t&>() == "device-conflict") {
      code = QStringLiteral("device-conflict");
    }
  }
  const QString serverMessage = jsonTextForm(memberOrNull(*error, "message"));
  QString message = _callableHttpErrorMessage(code, serverMessage, details);
  throw VantorClientException(std::move(code), std::move(message),
                              details.is_null() ? std::nullopt : std::optional<Json>(details));
}

// The data service's reading of an answer: a result map or a PlainError.
Json resultForDataService(const CallableAnswer& answer) {
  switch (answer.kind) {
    case CallableAnswer::Kind::TimedOut:
      throw UnansweredPlainError(QStringLiteral("callable-deadline-exceeded: request timed out"));
    case CallableAnswer::Kind::NetworkFailure:
      throw UnansweredPlainError(QStringLiteral("callable-unavailable: network connection failed"));
    case CallableAnswer::Kind::Unreadable:
      throw UnansweredPlainError(QStringLiteral("callable-internal: invalid server response"));
    case CallableAnswer::Kind::Answered:
      break;
  }
  const Json& body = answer.body;
  if (body.is_object()) {
    const Json* result = member(body, "result");
    if (answer.isSuccessStatus() && result && result->is_object()) return *result;
    const Json* error = member(body, "error");
    if (error && error->is_object()) {
      const Json& status = memberOrNull(*error, "status");
      // Unlike the screens' transport, the code is passed on as the server spelt it.
      const QString code =
          status.is_null() ? QStringLiteral("internal") : jsonTextForm(status).toLower().replace(u'_', u'-');
      const QString message = jsonTextForm(memberOrNull(*error, "message"));
      throw PlainError(QStringLiteral("callable-%1: %2").arg(code, message));
    }
  }
  throw UnansweredPlainError(QStringLiteral("callable-unavailable: invalid server response"));
}

}  // namespace

FunctionTransportSettings FunctionTransportSettings::defaults() {
  FunctionTransportSettings settings;
  settings.baseUrl = QString::fromUtf8(settings::functionsBaseUrl);
  return settings;
}

FunctionTransportSettings functionTransportSettings() { return currentSettings(); }

void setFunctionTransportSettings(FunctionTransportSettings settings) {
  currentSettings() = std::move(settings);
}

bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

bool isPermittedFunctionsBaseUrl(const QUrl& baseUrl) {
  if (!baseUrl.isValid() || baseUrl.host().isEmpty() || baseUrl.hasQuery() || baseUrl.hasFragment()) {
    return false;
  }
  const QString scheme = baseUrl.scheme().toLower();
  if (scheme == QLatin1StringView("https")) return true;
  return scheme == QLatin1StringView("http") && isLoopbackHost(baseUrl.host());
}

QUrl callableFunctionUrl(const QString& baseUrl, const QString& functionName) {
  static const QRegularExpression bareName(QStringLiteral("^[A-Za-z0-9_-]+$"));
  if (!bareName.match(functionName).hasMatch()) {
    throw InvalidArgumentError(QStringLiteral("not a function name: %1").arg(functionName));
  }
  QUrl url(baseUrl, QUrl::StrictMode);
  if (!isPermittedFunctionsBaseUrl(url)) {
    qCWarning(lcFunctions).noquote() << "refusing functions base URL"
                                     << url.toDisplayString(QUrl::RemoveUserInfo);
    throw InsecureEndpointError(
        QStringLiteral("the functions base URL must use https unless it points at this machine"));
  }
  QString path = url.path();
  while (path.endsWith(u'/')) path.chop(1);
  url.setPath(path + u'/' + functionName);
  return url;
}

std::optional<QByteArray> authorizationHeaderValue(const std::optional<QString>& idToken) {
  if (!idToken || idToken->trimmed().isEmpty()) return std::nullopt;
  return QByteArrayLiteral("Bearer ") + idToken->toUtf8();
}

Json callableResultMap(const Json& value) {
  if (!value.is_object()) throw PlainError(QStringLiteral("استجابة الخادم غير صالحة."));
  return value;
}

QCoro::Task<Json> callVantorFunction(QString name, Json data) {
  co_return co_await _callVantorFunctionOverHttps(std::move(name), std::move(data));
}

QCoro::Task<Json> _callVantorFunctionOverHttps(QString name, Json data) {
  co_return co_await _callVantorFunctionOverHttps(std::move(name), std::move(data),
                                                  functionTransportSettings());
}

QCoro::Task<Json> _callVantorFunctionOverHttps(QString name, Json data, FunctionTransportSettings settings) {
  const CallableAnswer answer =
      co_await exchangeCallable(std::move(name), std::move(data), std::move(settings));
  co_return resultForScreens(answer);
}

QCoro::Task<Json> callCallableOverHttps(QString name, Json data) {
  co_return co_await callCallableOverHttps(std::move(name), std::move(data), functionTransportSettings());
}

QCoro::Task<Json> callCallableOverHttps(QString name, Json data, FunctionTransportSettings settings) {
  const CallableAnswer answer =
      co_await exchangeCallable(std::move(name), std::move(data), std::move(settings));
  co_return resultForDataService(answer);
}

}  // namespace vantor
