// Where the function transports get the signed-in user's identity token. The authentication
// client installs its source at start-up; until it does, nobody is signed in.
#pragma once

#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace vantor {

class IdentityTokenSource {
 public:
  virtual ~IdentityTokenSource() = default;

  // The current user's identity token as the authentication client hands it out, without
  // forcing a refresh; nothing when no user is signed in. A failure to obtain the token is
  // thrown as the authentication client's own failure.
  virtual QCoro::Task<std::optional<QString>> currentIdToken() = 0;
};

// Installs the process-wide source (nullptr: nobody is signed in).
void setIdentityTokenSource(std::shared_ptr<IdentityTokenSource> source);
std::shared_ptr<IdentityTokenSource> identityTokenSource();

}  // namespace vantor
