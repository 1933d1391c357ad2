// The authentication plug-in's interface: the signed-in user, its identity token and claims,
// sign-in with a custom token that the backend's functions minted, and sign-out. Results arrive
// on the UI thread; failures are BackendError with Firebase's codes.
#pragma once

#include <QFuture>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace vantor::backend {

struct AuthUser {
  QString uid;
  friend bool operator==(const AuthUser&, const AuthUser&) = default;
};

class FirebaseAuthApi {
 public:
  static constexpr const char* kInterfaceId = "vantor.backend.FirebaseAuth/1";
  virtual ~FirebaseAuthApi() = default;

  // Resolves once the user cached by an earlier run (if any) is loaded.
  virtual QFuture<void> ready() = 0;

  virtual std::optional<AuthUser> currentUser() const = 0;

  // The current identity token, refreshed when it is close to expiry or when forced.
  // Fails with "no-current-user" when nobody is signed in.
  virtual QFuture<QString> idToken(bool forceRefresh = false) = 0;

  // The identity token held now, when it has not expired; empty otherwise. For callers that
  // cannot wait (the document database asks before each call).
  virtual QString cachedIdToken() const = 0;

  // The claims of the current identity token (`role`, `profile_id`, `sub`, `exp`, ...).
  virtual QFuture<QVariantMap> idTokenClaims(bool forceRefresh = false) = 0;

  virtual QFuture<AuthUser> signInWithCustomToken(const QString& customToken) = 0;

  // Signs out here and forgets the cached user; the backend is not asked.
  virtual QFuture<void> signOut() = 0;

  // Called on the UI thread after every change of the signed-in user.
  virtual void setAuthStateListener(std::function<void(std::optional<AuthUser>)> listener) = 0;
};

}  // namespace vantor::backend
