// This device's pharmacist session, as far as start-up needs it: the once-per-process restore,
// whether a user is signed in afterwards, and the notice that a failed restore leaves for the
// welcome screen. The backend's sign-in arrives with the session work; until then there is no
// cached user, so the restore finds no session and nobody is signed in.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vantor {

// The start-up restore. Runs once per process; later calls find it done.
QCoro::Task<> bootstrapClientAuthentication();

bool isUserSignedIn();

// Takes the pending notice (at most once per process); nothing when there is none.
std::optional<QString> takePendingAuthenticationNotice();

}  // namespace vantor
