#include "core/session.h"

namespace vantor {
namespace {

bool restoreStarted = false;
std::optional<QString> pendingAuthenticationNotice;

}  // namespace

QCoro::Task<> bootstrapClientAuthentication() {
  if (restoreStarted) co_return;
  restoreStarted = true;
  // No backend sign-in is available to this build, so there is no cached user to restore and
  // no stored session can be exchanged: the device stays signed out.
  co_return;
}

bool isUserSignedIn() { return false; }

std::optional<QString> takePendingAuthenticationNotice() {
  return std::exchange(pendingAuthenticationNotice, std::nullopt);
}

}  // namespace vantor
