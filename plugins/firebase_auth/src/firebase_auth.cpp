/*
 * Holds one signed-in session in memory and supplies its identity token, talking to Firebase's
 * REST hosts. Sign-in and refresh both produce a TokenAnswer, which adopt() turns into the session
 * and persist() saves as user id and refresh token. At the start loadCachedUser() restores that
 * pair, and the first idToken() call then fetches a fresh identity token. Callers that need a
 * token during a refresh are queued, and finishRefresh() answers them together. adopt() and
 * forget() change the session and tell the listener; persist() must follow them, because it writes
 * or removes the cache according to the session it finds.
 */
#include "firebase_auth.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "vantor/backend/backend_error.h"
#include "vantor/backend/http.h"

namespace vantor::backend {
namespace {

constexpr auto kPlugin = "firebase_auth";
// Refresh a little before the token runs out, so a call never carries an expired token.
constexpr qint64 kRefreshMarginSeconds = 300;

// "INVALID_CUSTOM_TOKEN : details" → "invalid-custom-token".
QString codeFromRestMessage(const QString& message) {
  // Only the part before the first colon is the code; the rest is free text.
  QString code = message.section(QLatin1Char(':'), 0, 0).trimmed().toLower();
  code.replace(QLatin1Char('_'), QLatin1Char('-'));
  if (code == QLatin1String("token-expired")) return QStringLiteral("user-token-expired");
  if (code == QLatin1String("invalid-refresh-token")) return QStringLiteral("invalid-user-token");
  // A failure without a message becomes "internal-error", which finishRefresh() does not take as a
  // rejected session.
  return code.isEmpty() ? QStringLiteral("internal-error") : code;
}

// Status 0 means no HTTP answer came, so it is tested before the body is parsed. An error page
// that is not JSON gives an empty message, and the text falls back to the status, such as "HTTP
// 502".
QJsonObject answerOrThrow(const HttpResponse& response) {
  if (response.status == 0) {
    throw BackendError(kPlugin, QStringLiteral("network-request-failed"),
                       QString::fromStdString(response.error));
  }
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(response.body));
  if (response.status / 100 != 2) {
    const QString message = doc.object().value("error").toObject().value("message").toString();
    throw BackendError(kPlugin, codeFromRestMessage(message),
                       message.isEmpty() ? QStringLiteral("HTTP %1").arg(response.status) : message);
  }
  if (!doc.isObject())
    throw BackendError(kPlugin, QStringLiteral("internal-error"), QStringLiteral("unreadable answer"));
  return doc.object();
}

}  // namespace

// The load starts in the body, when all members exist, and its future is what ready() hands out.
FirebaseAuth::FirebaseAuth(AuthConfig config, UiThread ui, SecretStore secrets)
    : config_(std::move(config)), ui_(std::move(ui)), secrets_(std::move(secrets)) {
  loadCachedUser();
}

// The body runs before any member is destroyed, so ui_ is shut down while the session and the
// waiters still exist.
FirebaseAuth::~FirebaseAuth() { ui_.shutdown(); }

QString FirebaseAuth::url(const QString& hostAndPath) const {
  const QString base = config_.endpoint.isEmpty() ? QStringLiteral("https:/") : config_.endpoint;
  return base + QLatin1Char('/') + hostAndPath + QStringLiteral("?key=") + config_.apiKey;
}

// A missing, unreadable or incomplete entry leaves nobody signed in. The listener is not called
// for a restored user, so callers wait for ready() and then ask currentUser().
void FirebaseAuth::loadCachedUser() {
  ready_ = secrets_.read(cacheKey()).then([this](std::optional<QByteArray> stored) {
    if (!stored) return;
    const QJsonObject cached = QJsonDocument::fromJson(*stored).object();
    const QString uid = cached.value("uid").toString();
    const QString refreshToken = cached.value("refreshToken").toString();
    if (uid.isEmpty() || refreshToken.isEmpty()) return;
    // The identity token is not kept: the first use refreshes it.
    session_ = Session{uid, QString(), refreshToken, QDateTime()};
  });
}

std::optional<AuthUser> FirebaseAuth::currentUser() const {
  if (!session_) return std::nullopt;
  return AuthUser{session_->uid};
}

// Replaces the previous listener and does not report the present state to the new one.
void FirebaseAuth::setAuthStateListener(std::function<void(std::optional<AuthUser>)> listener) {
  listener_ = std::move(listener);
}

QFuture<FirebaseAuth::TokenAnswer> FirebaseAuth::refresh(const QString& refreshToken) {
  HttpRequest request;
  request.method = "POST";
  request.url = url(QStringLiteral("securetoken.googleapis.com/v1/token")).toStdString();
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  QUrlQuery form;
  form.addQueryItem("grant_type", "refresh_token");
  form.addQueryItem("refresh_token", refreshToken);
  request.body = form.query(QUrl::FullyEncoded).toStdString();
  // The request is captured by value, so the work does not depend on this function's locals.
  return runAsync<TokenAnswer>(ui_, [request] {
    const QJsonObject answer = answerOrThrow(performHttp(request));
    // The lifetime arrives as a string. If it is missing or not a number it reads as 0, and
    // adopt() then assumes 3600 seconds.
    TokenAnswer token{answer.value("user_id").toString(), answer.value("id_token").toString(),
                      answer.value("refresh_token").toString(),
                      answer.value("expires_in").toString().toLongLong()};
    // Failing here keeps an incomplete answer from replacing a working session.
    if (token.idToken.isEmpty() || token.refreshToken.isEmpty()) {
      throw BackendError(kPlugin, QStringLiteral("internal-error"), QStringLiteral("no token in the answer"));
    }
    return token;
  });
}

void FirebaseAuth::adopt(const TokenAnswer& answer) {
  const bool changed = !session_ || session_->uid != answer.uid;
  QString uid = answer.uid;
  // An answer without a user id takes it from the token's "sub" claim.
  if (uid.isEmpty()) uid = decodeClaims(answer.idToken).value("sub").toString();
  session_ = Session{
      uid, answer.idToken, answer.refreshToken,
      QDateTime::currentDateTimeUtc().addSecs(answer.expiresInSeconds > 0 ? answer.expiresInSeconds : 3600)};
  // The listener runs after the session is replaced, so it already sees the new user and token.
  if (changed && listener_) listener_(currentUser());
}

// Clears memory only; the listener hears of it just when somebody was signed in.
void FirebaseAuth::forget() {
  const bool had = session_.has_value();
  session_.reset();
  if (had && listener_) listener_(std::nullopt);
}

QFuture<void> FirebaseAuth::persist() {
  if (!session_) return secrets_.remove(cacheKey());
  // The identity token is left out, as loadCachedUser() expects.
  const QJsonObject cached{{"uid", session_->uid}, {"refreshToken", session_->refreshToken}};
  return secrets_.write(cacheKey(), QJsonDocument(cached).toJson(QJsonDocument::Compact));
}

// With 301 seconds left the held token is returned at once; with 300 it is refreshed. A restored
// session has an empty token and so refreshes too. A forced call made during a refresh joins that
// one.
QFuture<QString> FirebaseAuth::idToken(bool forceRefresh) {
  if (!session_)
    return QtFuture::makeExceptionalFuture<QString>(
        std::make_exception_ptr(BackendError(kPlugin, "no-current-user", "nobody is signed in")));
  const QDateTime now = QDateTime::currentDateTimeUtc();
  if (!forceRefresh && !session_->idToken.isEmpty() &&
      now.secsTo(session_->expiresAt) > kRefreshMarginSeconds) {
    return QtFuture::makeReadyFuture(session_->idToken);
  }
  // One refresh at a time; callers that come meanwhile get its answer too.
  auto waiter = std::make_shared<QPromise<QString>>();
  waiter->start();
  QFuture<QString> answer = waiter->future();
  refreshWaiters_.push_back(std::move(waiter));
  if (!refreshing_) {
    refreshing_ = true;
    const QString uid = session_->uid;
    // Taking the future itself, not its value, makes the continuation run after a failure as well;
    // otherwise the waiters would never be answered.
    refresh(session_->refreshToken).then([this, uid](QFuture<TokenAnswer> done) {
      finishRefresh(uid, done);
    });
  }
  return answer;
}

void FirebaseAuth::finishRefresh(const QString& uid, QFuture<TokenAnswer> done) {
  // The flag and the queue are reset before anything else runs, so a listener or waiter that asks
  // for a token again starts a new round and cannot alter the list being walked.
  refreshing_ = false;
  const auto waiters = std::exchange(refreshWaiters_, {});
  std::exception_ptr failure;
  QString token;
  try {
    const TokenAnswer answer = done.result();
    token = answer.idToken;
    // A user who signed out or changed meanwhile keeps what they have now.
    if (session_ && session_->uid == uid) {
      adopt(answer);
      persist();
    }
  } catch (const BackendError& error) {
    failure = std::current_exception();
    // A refresh token the backend no longer honours ends the session here.
    const bool rejected = error.code() != QLatin1String("network-request-failed") &&
                          error.code() != QLatin1String("internal-error");
    // "TOKEN_EXPIRED" ends the session, while a lost connection or a bare server error keeps it
    // for a later try.
    if (rejected && session_ && session_->uid == uid) {
      forget();
      persist();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  for (const auto& waiter : waiters) {
    if (failure) {
      waiter->setException(failure);
    } else {
      waiter->addResult(token);
    }
    waiter->finish();
  }
}

// No margin applies: a token with 100 seconds left is returned here, though idToken() would
// refresh it.
QString FirebaseAuth::cachedIdToken() const {
  if (!session_ || session_->idToken.isEmpty()) return {};
  return QDateTime::currentDateTimeUtc() < session_->expiresAt ? session_->idToken : QString();
}

QFuture<QVariantMap> FirebaseAuth::idTokenClaims(bool forceRefresh) {
  // If idToken() fails, the decoding step is skipped and its error reaches the caller.
  return idToken(forceRefresh).then([](QString token) { return decodeClaims(token); });
}

// The user is adopted in memory first and the cache is written next; unwrap() flattens the nested
// future so that callers wait for both.
QFuture<AuthUser> FirebaseAuth::signInWithCustomToken(const QString& customToken) {
  HttpRequest request;
  request.method = "POST";
  request.url =
      url(QStringLiteral("identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken")).toStdString();
  request.headers = {{"Content-Type", "application/json"}};
  request.body = QJsonDocument(QJsonObject{{"token", customToken}, {"returnSecureToken", true}})
                     .toJson(QJsonDocument::Compact)
                     .toStdString();
  return runAsync<TokenAnswer>(ui_,
                               [request] {
                                 const QJsonObject answer = answerOrThrow(performHttp(request));
                                 TokenAnswer token{answer.value("localId").toString(),
                                                   answer.value("idToken").toString(),
                                                   answer.value("refreshToken").toString(),
                                                   answer.value("expiresIn").toString().toLongLong()};
                                 if (token.idToken.isEmpty() || token.refreshToken.isEmpty()) {
                                   throw BackendError(kPlugin, QStringLiteral("internal-error"),
                                                      QStringLiteral("no token in the answer"));
                                 }
                                 return token;
                               })
      .then([this](TokenAnswer answer) {
        adopt(answer);
        return answer;
      })
      .then([this](TokenAnswer answer) {
        // The sign-in counts once the user's cache for the next start is written or refused: a
        // full disk costs the next start the cache, not this run its sign-in.
        return persist()
            .onFailed(
                [] { qWarning().noquote() << "firebase_auth: the signed-in user is not cached on the disk"; })
            .then([uid = session_ ? session_->uid : answer.uid] { return AuthUser{uid}; });
      })
      .unwrap();
}

QFuture<void> FirebaseAuth::signOut() {
  // The session must be cleared first, since persist() removes the entry only when there is none.
  forget();
  return persist();
}

// A JWT is header, payload and signature joined by dots, and the claims are the base64url payload.
// Malformed input gives an empty map, not an error.
QVariantMap FirebaseAuth::decodeClaims(const QString& token) {
  const QStringList parts = token.split(QLatin1Char('.'));
  if (parts.size() != 3) return {};
  const QByteArray payload = QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding);
  return QJsonDocument::fromJson(payload).object().toVariantMap();
}

}  // namespace vantor::backend
