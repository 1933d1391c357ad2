#include "ui/identity_tokens.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>

#include "ui/auth_state.h"
#include "vantor/backend/auth.h"
#include "vantor/firestore/firestore.h"

namespace vantor {

namespace {

class AuthTokenSource final : public IdentityTokenSource {
 public:
  explicit AuthTokenSource(backend::FirebaseAuthApi& auth) : auth_(auth) {}

  QCoro::Task<std::optional<QString>> currentIdToken() override {
    if (!auth_.currentUser()) co_return std::nullopt;
    co_return co_await auth_.idToken(false);
  }

 private:
  backend::FirebaseAuthApi& auth_;
};

}  // namespace

std::shared_ptr<IdentityTokenSource> identityTokenSourceOf(backend::FirebaseAuthApi& auth) {
  return std::make_shared<AuthTokenSource>(auth);
}

std::pair<qint64, qint64> identityTokenTimes(const QString& token) {
  const QList<QString> parts = token.split(QLatin1Char('.'));
  if (parts.size() != 3) return {0, 0};
  const QJsonObject claims =
      QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding |
                                                                              QByteArray::OmitTrailingEquals))
          .object();
  return {claims.value(QStringLiteral("iat")).toInteger(), claims.value(QStringLiteral("exp")).toInteger()};
}

IdentityTokenKeeper::IdentityTokenKeeper(backend::FirebaseAuthApi& auth, firestore::Firestore& database,
                                         AuthState& state)
    : QObject(&state), auth_(auth), database_(database) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &IdentityTokenKeeper::refreshNow);
  auto* authPointer = &auth_;
  database_.setTokenRefresher([authPointer](bool force) -> QFuture<QString> {
    if (!authPointer->currentUser()) return QtFuture::makeReadyFuture(QString());
    return authPointer->idToken(force);
  });
  handToDatabase();
  scheduleRefresh();
  connect(&state, &AuthState::userChanged, this, [this] {
    handToDatabase();
    scheduleRefresh();
  });
}

// The database asks for the token before every call, on the UI thread; setting the provider
// again re-opens its live stream with the token held now.
void IdentityTokenKeeper::handToDatabase() {
  auto* authPointer = &auth_;
  database_.setTokenProvider([authPointer] { return authPointer->cachedIdToken(); });
}

// A fifth of the token's lifetime before it expires, at most four minutes ahead.
void IdentityTokenKeeper::scheduleRefresh() {
  timer_.stop();
  retry_.reset();
  if (!auth_.currentUser()) return;  // the next sign-in sets it again
  const auto [issued, expires] = identityTokenTimes(auth_.cachedIdToken());
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const qint64 lead = std::min<qint64>(240, std::max<qint64>(1, (expires - issued) / 5));
  const qint64 inSeconds = expires > 0 ? expires - lead - now : 0;  // no token yet: at once
  timer_.start(std::chrono::milliseconds(std::max<qint64>(1, inSeconds) * 1000));
}

void IdentityTokenKeeper::refreshNow() {
  [](QPointer<IdentityTokenKeeper> self, backend::FirebaseAuthApi& auth) -> QCoro::Task<> {
    const QString before = auth.cachedIdToken();
    bool refreshed = true;
    try {
      co_await auth.idToken(false);
    } catch (const std::exception& error) {
      refreshed = false;
      qDebug().noquote() << "identity token not refreshed:" << error.what();
    }
    if (!self) co_return;
    if (auth.cachedIdToken() != before) self->handToDatabase();
    if (refreshed || !auth.currentUser())
      self->scheduleRefresh();
    else
      self->timer_.start(self->retry_.next());
  }(QPointer<IdentityTokenKeeper>(this), auth_);
}

}  // namespace vantor
