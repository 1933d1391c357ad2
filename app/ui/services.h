// What a screen's state reaches the outside world through: the backend's clients, the system's
// plug-ins, the local store and the desktop's alerts. The program builds one from the engine's
// plug-ins at start-up; a test builds one over an in-process cloud and fakes. State classes take
// it (or find it through their QML engine) and never reach for a plug-in by any other way.
#pragma once

namespace vantor::firestore {
class Firestore;
}
namespace vantor::backend {
class FirebaseAuthApi;
class FirebaseStorageApi;
}  // namespace vantor::backend
namespace vantor::file_picker {
class FilePicker;
}
namespace vantor::geolocator {
class Geolocator;
}
namespace vantor::url_launcher {
class UrlLauncher;
}

namespace vantor {

class AuthState;
class DesktopAlerts;
class LocalStore;

struct Services {
  firestore::Firestore* database = nullptr;
  backend::FirebaseAuthApi* auth = nullptr;
  // File storage, and the backend SDK's functions client (`callFunction`).
  backend::FirebaseStorageApi* storage = nullptr;
  file_picker::FilePicker* filePicker = nullptr;
  geolocator::Geolocator* geolocator = nullptr;
  url_launcher::UrlLauncher* urlLauncher = nullptr;
  LocalStore* store = nullptr;
  // The signed-in user, for every part of the program that follows it.
  AuthState* authState = nullptr;
  // The system's alert sound and desktop notifications.
  DesktopAlerts* alerts = nullptr;
};

}  // namespace vantor
