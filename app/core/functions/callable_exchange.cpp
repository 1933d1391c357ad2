#include "core/functions/callable_exchange.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/functions/identity_token.h"

Q_LOGGING_CATEGORY(lcFunctions, "vantor.functions")

namespace vantor {

namespace {

// Follows one reply through its three stages, each with its own time limit, collects the body
// as it arrives, and announces once that the exchange is over.
class ReplyWatch : public QObject {
  Q_OBJECT

 public:
  enum class Stage { Opening, AwaitingHead, ReadingBody, Finished, TimedOut, TooLarge };

  ReplyWatch(QNetworkReply* reply, const FunctionTransportSettings& settings)
      : reply_(reply), settings_(settings) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5% early
    connect(&timer_, &QTimer::timeout, this, &ReplyWatch::onTimeout);
    // Opening is over once TLS is up or, in the clear, once the request starts going out.
    connect(reply, &QNetworkReply::encrypted, this, &ReplyWatch::onRequestSent);
    connect(reply, &QNetworkReply::requestSent, this, &ReplyWatch::onRequestSent);
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
      if (sent > 0) onRequestSent();
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyWatch::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &ReplyWatch::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &ReplyWatch::onFinished);
    enter(Stage::Opening, settings_.openLimit);
  }

  Stage stage() const { return stage_; }
  Stage timedOutIn() const { return timedOutIn_; }
  bool isSettled() const { return settled_; }
  QByteArray takeBody() { return std::exchange(body_, {}); }

 Q_SIGNALS:
  void settled();

 private:
  bool isOver() const {
    return stage_ == Stage::Finished || stage_ == Stage::TimedOut || stage_ == Stage::TooLarge;
  }

  void enter(Stage stage, std::chrono::milliseconds limit) {
    stage_ = stage;
    timer_.start(limit);
  }

  void onRequestSent() {
    if (stage_ == Stage::Opening) enter(Stage::AwaitingHead, settings_.responseHeadLimit);
  }

  void onMetaData() {
    if (isOver() || stage_ == Stage::ReadingBody) return;
    if (reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
      enter(Stage::ReadingBody, settings_.bodyLimit);
    }
  }

  void onReadyRead() {
    if (isOver()) return;
    if (stage_ != Stage::ReadingBody) enter(Stage::ReadingBody, settings_.bodyLimit);
    collect();
  }

  void collect() {
    body_ += reply_->readAll();
    if (body_.size() > settings_.maxResponseBytes) {
      body_.clear();
      end(Stage::TooLarge);
    }
  }

  void onFinished() {
    if (isOver()) return;
    collect();
    if (!isOver()) end(Stage::Finished);
  }

  void onTimeout() {
    if (isOver()) return;
    timedOutIn_ = stage_;
    end(Stage::TimedOut);
  }

  void end(Stage stage) {
    stage_ = stage;
    timer_.stop();
    if (stage != Stage::Finished) {
      disconnect(reply_, nullptr, this, nullptr);
      reply_->abort();
    }
    settled_ = true;
    // Resume the waiting call from the event loop rather than from inside the reply's signal.
    QMetaObject::invokeMethod(this, &ReplyWatch::settled, Qt::QueuedConnection);
  }

  QNetworkReply* reply_;
  FunctionTransportSettings settings_;
  QTimer timer_;
  Stage stage_ = Stage::Opening;
  Stage timedOutIn_ = Stage::Opening;
  bool settled_ = false;
  QByteArray body_;
};

// The request body, readable once. Qt's HTTP client re-sends a request on its own when the
// connection closes before any answer; a call must never reach the backend twice, so the body
// cannot be rewound and such a closed connection ends the call instead.
class OneShotBody : public QIODevice {
 public:
  explicit OneShotBody(QByteArray bytes, QObject* parent) : QIODevice(parent), bytes_(std::move(bytes)) {
    open(QIODevice::ReadOnly);
  }

  bool isSequential() const override { return true; }
  bool reset() override { return false; }
  qint64 bytesAvailable() const override { return bytes_.size() - offset_ + QIODevice::bytesAvailable(); }
  qint64 size() const override { return bytes_.size(); }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const qint64 count = std::min(maxSize, bytes_.size() - offset_);
    std::memcpy(data, bytes_.constData() + offset_, static_cast<std::size_t>(count));
    offset_ += count;
    return count;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray bytes_;
  qint64 offset_ = 0;
};

// Everything one call opens; closed with force however the call ends.
struct CallResources {
  QPointer<QNetworkAccessManager> manager;
  QPointer<QNetworkReply> reply;
  QPointer<ReplyWatch> watch;

  CallResources() = default;
  CallResources(const CallResources&) = delete;
  CallResources& operator=(const CallResources&) = delete;

  ~CallResources() {
    if (watch) watch->deleteLater();
    if (reply) {
      if (watch) QObject::disconnect(reply, nullptr, watch, nullptr);
      if (reply->isRunning()) reply->abort();
    }
    // Deleted now rather than later, so that the client's worker thread and sockets are gone
    // when the call returns. The call resumes from a queued signal of the watch, never from
    // inside a signal of the reply or the manager, so this is safe.
    delete manager.data();  // takes the reply and the body with it
  }
};

const char* stageName(ReplyWatch::Stage stage) {
  switch (stage) {
    case ReplyWatch::Stage::Opening:
      return "opening the connection";
    case ReplyWatch::Stage::AwaitingHead:
      return "waiting for the answer";
    case ReplyWatch::Stage::ReadingBody:
      return "reading the answer";
    default:
      return "finishing";
  }
}

bool isNetworkFailure(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError:  // closed before the answer; see OneShotBody
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
      return true;
    default:
      return false;
  }
}

// The errors that Qt derives from an error status (400 and up) of a complete answer.
bool isErrorStatusOfCompleteAnswer(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
      return true;
    default:
      return false;
  }
}

// JSON nested deeper than this is refused before parsing: copying or destroying it would
// recurse as deep.
constexpr int kMaxJsonDepth = 256;

bool nestsWithinLimit(const QByteArray& text) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::optional<Json> decodeBody(const QByteArray& bytes) {
  // Decoding (into a string that is then dropped) is what finds malformed UTF-8.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  const QString decodedText = utf8.decode(bytes);
  if (utf8.hasError() || !nestsWithinLimit(bytes)) return std::nullopt;
  Json decoded = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, /*allow_exceptions=*/false);
  if (decoded.is_discarded()) return std::nullopt;
  return decoded;
}

bool isHeaderSafe(const QByteArray& value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

QByteArray envelopeOf(Json data) {
  if (data.is_null()) data = Json::object();
  if (!data.is_object())
    throw InvalidArgumentError(QStringLiteral("function arguments must be a JSON object"));
  Json envelope = Json::object();
  envelope["data"] = std::move(data);
  try {
    return QByteArray::fromStdString(envelope.dump());
  } catch (const Json::exception&) {
    throw InvalidArgumentError(QStringLiteral("function arguments hold text that is not UTF-8"));
  }
}

}  // namespace

QCoro::Task<CallableAnswer> exchangeCallable(QString name, Json data, FunctionTransportSettings settings) {
  const QUrl url = callableFunctionUrl(settings.baseUrl, name);
  const QByteArray body = envelopeOf(std::move(data));

  // The token is read afresh for every call, so a call sees the latest sign-in or sign-out.
  std::optional<QString> idToken;
  if (const auto source = identityTokenSource()) idToken = co_await source->currentIdToken();
  const std::optional<QByteArray> authorization = authorizationHeaderValue(idToken);
  if (authorization && !isHeaderSafe(*authorization)) {
    throw HttpsClientError(
        QStringLiteral("the identity token holds characters that a request header cannot carry"));
  }

  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
  request.setRawHeader(QByteArrayLiteral("accept"), QByteArrayLiteral("application/json"));
  if (authorization) request.setRawHeader(QByteArrayLiteral("authorization"), *authorization);
  // A redirect is an answer like any other status; nothing is cached or remembered.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
  // One call, one HTTP/1.1 exchange on its own connection: nothing is gained from HTTP/2 here,
  // and the one-shot body above is what keeps Qt from sending a call twice.
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());

  // A client of its own for this call alone: no connection outlives it.
  CallResources call;
  call.manager = new QNetworkAccessManager();
  if (isLoopbackHost(url.host())) call.manager->setProxy(QNetworkProxy::NoProxy);
  call.reply = call.manager->post(request, new OneShotBody(body, call.manager));
  call.watch = new ReplyWatch(call.reply, settings);
  if (!call.watch->isSettled()) co_await qCoro(call.watch.data(), &ReplyWatch::settled);

  CallableAnswer answer;
  switch (call.watch->stage()) {
    case ReplyWatch::Stage::TimedOut:
      qCWarning(lcFunctions).noquote()
          << "function" << name << "timed out while" << stageName(call.watch->timedOutIn());
      answer.kind = CallableAnswer::Kind::TimedOut;
      co_return answer;
    case ReplyWatch::Stage::TooLarge:
      qCWarning(lcFunctions).noquote()
          << "function" << name << "answered more than" << settings.maxResponseBytes << "bytes";
      answer.kind = CallableAnswer::Kind::Unreadable;
      co_return answer;
    default:
      break;
  }

  const QNetworkReply::NetworkError error = call.reply->error();
  const QVariant status = call.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const bool answered = status.isValid() && (error == QNetworkReply::NoError ||
                                             (status.toInt() >= 400 && isErrorStatusOfCompleteAnswer(error)));
  if (!answered) {
    if (isNetworkFailure(error)) {
      qCWarning(lcFunctions).noquote() << "function" << name << "failed:" << call.reply->errorString();
      answer.kind = CallableAnswer::Kind::NetworkFailure;
      co_return answer;
    }
    qCWarning(lcFunctions).noquote() << "function" << name << "failed:" << call.reply->errorString();
    throw HttpsClientError(call.reply->errorString());
  }

  answer.httpStatus = status.toInt();
  std::optional<Json> decoded = decodeBody(call.watch->takeBody());
  if (!decoded) {
    qCWarning(lcFunctions).noquote() << "function" << name << "answered" << answer.httpStatus
                                     << "with a body that is not JSON";
    answer.kind = CallableAnswer::Kind::Unreadable;
    co_return answer;
  }
  qCDebug(lcFunctions).noquote() << "function" << name << "answered" << answer.httpStatus;
  answer.kind = CallableAnswer::Kind::Answered;
  answer.body = std::move(*decoded);
  co_return answer;
}

}  // namespace vantor

#include "callable_exchange.moc"
