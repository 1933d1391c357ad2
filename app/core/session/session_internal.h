// Shared by this library's sources only.
#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "ui/services.h"

namespace vantor {
class LocalStore;
}
namespace vantor::backend {
class FirebaseAuthApi;
}

namespace vantor::session_detail {

inline LocalStore& storeOf(const Services& services) {
  if (!services.store) throw std::logic_error("the services have no local store");
  return *services.store;
}

inline backend::FirebaseAuthApi& authOf(const Services& services) {
  if (!services.auth) throw std::logic_error("the services have no authentication client");
  return *services.auth;
}

// The text of a failure as the console shows it (the module's own failure kinds).
QString failureDescription(const std::exception_ptr& failure);

// Signs out; a failure of the sign-out itself goes on as the module's failure kind.
QCoro::Task<> signOut(backend::FirebaseAuthApi& auth);

}  // namespace vantor::session_detail
