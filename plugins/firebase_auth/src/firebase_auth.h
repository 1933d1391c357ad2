// The authentication client: Firebase Authentication's REST paths for custom-token sign-in and
// token refresh, the cached user in the secret store.
#pragma once

#include <QDateTime>
#include <QPromise>
#include <memory>
#include <optional>
#include <vector>

#include "vantor/backend/async.h"
#include "vantor/backend/auth.h"
#include "vantor/backend/secret_store.h"

namespace vantor::backend {

struct AuthConfig {
  QString apiKey;
  QString projectId;
  // Base of the REST paths: empty for Google's hosts, else an emulator such as
  // "http://127.0.0.1:47081".
  QString endpoint;
};

class FirebaseAuth final : public FirebaseAuthApi {
 public:
  FirebaseAuth(AuthConfig config, UiThread ui, SecretStore secrets);
  ~FirebaseAuth() override;

  QFuture<void> ready() override { return ready_; }
  std::optional<AuthUser> currentUser() const override;
  QFuture<QString> idToken(bool forceRefresh) override;
  QString cachedIdToken() const override;
  QFuture<QVariantMap> idTokenClaims(bool forceRefresh) override;
  QFuture<AuthUser> signInWithCustomToken(const QString& customToken) override;
  QFuture<void> signOut() override;
  void setAuthStateListener(std::function<void(std::optional<AuthUser>)> listener) override;

  // Decodes the claims of a JWT without checking it (the server checks every token it gets).
  static QVariantMap decodeClaims(const QString& token);

 private:
  struct Session {
    QString uid;
    QString idToken;
    QString refreshToken;
    QDateTime expiresAt;  // of the identity token
  };
  struct TokenAnswer {
    QString uid;
    QString idToken;
    QString refreshToken;
    qint64 expiresInSeconds = 3600;
  };

  void loadCachedUser();
  QFuture<TokenAnswer> refresh(const QString& refreshToken);
  void adopt(const TokenAnswer& answer);
  void forget();
  QFuture<void> persist();
  QString url(const QString& hostAndPath) const;
  QString cacheKey() const { return QStringLiteral("firebase_auth_user_") + config_.projectId; }

  AuthConfig config_;
  UiThread ui_;
  SecretStore secrets_;
  QFuture<void> ready_;
  std::optional<Session> session_;
  void finishRefresh(const QString& uid, QFuture<TokenAnswer> done);

  // One refresh at a time: everyone who asks for a token meanwhile waits for the same answer.
  // (A QFuture carries one continuation only, so the waiters are promises of their own.)
  bool refreshing_ = false;
  std::vector<std::shared_ptr<QPromise<QString>>> refreshWaiters_;
  std::function<void(std::optional<AuthUser>)> listener_;
};

}  // namespace vantor::backend
