// The backend client as the module uses it: the default app initialised with the project's
// options, and the signed-in user's identity token handed to the function transports.
#pragma once

#include <QCoro/QCoroTask>

namespace vantor::engine {
class ModuleHost;
}
namespace vantor::backend {
class FirebaseAuthApi;
class FirebaseStorageApi;
}  // namespace vantor::backend
namespace vantor::firestore {
class Firestore;
}

namespace vantor {

// Initialises the default app (failing when another default app with other options exists),
// waits for the user cached by an earlier run and installs the identity token source.
QCoro::Task<> initializeBackend(engine::ModuleHost& host);

// The plug-ins, once initializeBackend has run (null before).
backend::FirebaseAuthApi* firebaseAuth();
backend::FirebaseStorageApi* firebaseStorage();
firestore::Firestore* firestoreDatabase();

}  // namespace vantor
