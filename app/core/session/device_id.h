// This installation's device identifier: "dev_" and 64 lower-case hexadecimal digits (32 bytes
// from the secure random source), made at first use and kept for the life of the installation.
// It names the device in login, restore, logout, push registration and registration.
#pragma once

#include <QString>

#include "ui/services.h"

namespace vantor {

// The stored identifier, trimmed (the stored text is left as it is); when none is stored or it
// is blank, a new one is made and stored first. One that the disk refuses stays in the store's
// memory, so that the whole run names the device the same way.
QString getLocalDeviceId(Services& services);

// The identifier, as getLocalDeviceId gives it, for tying an account to this device (login,
// registration): it must be in the store's file first, so that the next start still knows the
// device. Throws MessageFailure (deviceIdNotKeptMessage) when the disk refuses it.
QString getKeptLocalDeviceId(Services& services);
QString deviceIdNotKeptMessage();

// A fresh identifier.
QString newLocalDeviceId();

}  // namespace vantor
