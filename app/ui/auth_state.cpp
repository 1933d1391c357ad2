#include "ui/auth_state.h"

#include <QPointer>

namespace vantor {

AuthState::AuthState(backend::FirebaseAuthApi& auth, QObject* parent) : QObject(parent), auth_(auth) {
  QPointer<AuthState> self(this);
  auth_.setAuthStateListener([self](const std::optional<backend::AuthUser>&) {
    if (self) emit self->userChanged();
  });
}

AuthState::~AuthState() { auth_.setAuthStateListener({}); }

QString AuthState::uid() const {
  const auto current = user();
  return current ? current->uid : QString();
}

}  // namespace vantor
