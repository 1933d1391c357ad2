// The restore of this device's session at every start, once per process: the sign-in that the
// backend client cached is always dropped, and the stored session secret is exchanged for a
// fresh custom token and a fresh secret (`restoreDeviceSession`). A session that the backend
// refuses, or a stored pharmacist without a secret, is cleared and leaves a notice for the
// welcome screen; a backend that cannot be reached leaves everything as it was for the next
// start.
#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "ui/services.h"

namespace vantor {

// The notices a restore can leave (Arabic; shown through appText).
QString sessionEndedNotice();     // a stored pharmacist without a session secret
QString sessionRejectedNotice();  // the backend refused the session

// The restore, run by the first caller and shared by every later one for the rest of the
// process, also when it ended in a failure (which each caller then receives). `services` must
// outlive the restore.
QCoro::Task<> bootstrapClientAuthentication(Services& services);

// The restore itself, each time it is called.
QCoro::Task<> restoreClientAuthentication(Services& services);

// Forgets the shared restore and the pending notice, as at the start of a process (tests).
void resetClientAuthenticationBootstrap();

// Takes the notice that the restore left, and clears it: a notice is handed out at most once
// per process. Nothing when there is none.
std::optional<QString> takePendingAuthenticationNotice();

}  // namespace vantor
