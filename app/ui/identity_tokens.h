// The signed-in user's identity token, handed to those who send it: the document database
// (before each call, and refreshed before its live stream opens or re-opens after the token ran
// out) and the function transports. The keeper refreshes the token shortly before it expires,
// from the token's own expiry rather than by polling; a refresh that fails is tried again after
// a pause growing from one second to five, so that the token is back within seconds of the
// sign-in service's answering again.
#pragma once

#include <QObject>
#include <QTimer>

#include <memory>
#include <utility>

#include "core/functions/identity_token.h"
#include "ui/backoff.h"

namespace vantor::backend {
class FirebaseAuthApi;
}
namespace vantor::firestore {
class Firestore;
}

namespace vantor {

class AuthState;

// The function transports' token source over the authentication client.
std::shared_ptr<IdentityTokenSource> identityTokenSourceOf(backend::FirebaseAuthApi& auth);

// `iat` and `exp` of a JWT (seconds since the epoch); zeros when it is none.
std::pair<qint64, qint64> identityTokenTimes(const QString& token);

class IdentityTokenKeeper : public QObject {
  Q_OBJECT

 public:
  // Hands the token to the database now and after every change of user; goes with `state`.
  IdentityTokenKeeper(backend::FirebaseAuthApi& auth, firestore::Firestore& database, AuthState& state);

  // When the next refresh is due (for tests); inactive when nobody is signed in.
  const QTimer& refreshTimer() const { return timer_; }

 private:
  void handToDatabase();
  void scheduleRefresh();
  void refreshNow();

  backend::FirebaseAuthApi& auth_;
  firestore::Firestore& database_;
  QTimer timer_;
  Backoff retry_{std::chrono::seconds(1), std::chrono::seconds(5)};
};

}  // namespace vantor
