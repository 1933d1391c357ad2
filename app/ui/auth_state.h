// The signed-in user as many parts of the program follow it: the authentication client tells
// one listener of every change; this object tells everyone who connects.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "vantor/backend/auth.h"

namespace vantor {

class AuthState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY userChanged)
  Q_PROPERTY(QString uid READ uid NOTIFY userChanged)

 public:
  // Takes the client's one listener for good; the client must outlive this object or be
  // destroyed after it.
  explicit AuthState(backend::FirebaseAuthApi& auth, QObject* parent = nullptr);
  ~AuthState() override;

  backend::FirebaseAuthApi& auth() const { return auth_; }
  std::optional<backend::AuthUser> user() const { return auth_.currentUser(); }
  bool signedIn() const { return user().has_value(); }
  QString uid() const;

 signals:
  // After every sign-in, sign-out and change of user, on the UI thread.
  void userChanged();

 private:
  backend::FirebaseAuthApi& auth_;
};

}  // namespace vantor
