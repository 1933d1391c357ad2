// The backend client as the module uses it: the default app initialised with the project's
// options, the plug-ins gathered into the services object that screens use, and the signed-in
// user's identity token handed to the function transports and the document database.
#pragma once

#include <QCoro/QCoroTask>

#include "ui/services.h"

namespace vantor::engine {
class ModuleHost;
}

namespace vantor {

// Initialises the default app (failing when another default app with other options exists),
// waits for the user cached by an earlier run, installs the identity token source and gives
// the plug-ins as services (the local store and the desktop alerts are left to the caller).
// The services live as long as the module's QML engine. Their backend calls, and the function
// transports', wait for the host's `backendReady()`; setting up waits for it only to refresh
// the token of a user cached by an earlier run.
QCoro::Task<Services> initializeBackend(engine::ModuleHost& host);

}  // namespace vantor
