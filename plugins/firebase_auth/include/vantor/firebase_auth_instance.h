// The authentication client registered in this process, for the other backend plug-ins that
// send its identity token (file storage, the functions client); null before registration.
#pragma once

#include "vantor/backend/auth.h"

namespace vantor::backend {
FirebaseAuthApi* registeredFirebaseAuth();
}
