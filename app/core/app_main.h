#pragma once

#include <QCoro/QCoroTask>

namespace vantor::engine {
class ModuleHost;
}

namespace vantor {

// Prepares the process (toolkit, the stored display settings), chooses the first screen and
// starts the root application on the splash, then gathers the backend's clients and sets up the
// notifications behind it.
QCoro::Task<> appMain(engine::ModuleHost& host);

// "home" when a pharmacist is stored on this device, else "welcome".
QString chooseFirstScreen(const QString& storedPharmacistUid);

}  // namespace vantor
