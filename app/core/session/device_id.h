// This installation's device identifier: "dev_" and 64 lower-case hexadecimal digits (32 bytes
// from the secure random source), made at first use and kept for the life of the installation.
// It names the device in login, restore, logout, push registration and registration.
#pragma once

#include <QString>

#include "ui/services.h"

namespace vantor {

// The stored identifier, trimmed (the stored text is left as it is); when none is stored or it
// is blank, a new one is made and stored first. Throws LocalStoreWriteError when it cannot be
// stored.
QString getLocalDeviceId(Services& services);

// A fresh identifier.
QString newLocalDeviceId();

}  // namespace vantor
