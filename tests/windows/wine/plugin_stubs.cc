// Registration functions of the eight plug-ins for the host's tests. Each publishes a marker
// under its own plug-in name, so the test engine's log shows which registrar each one was given.
#include "plugin_registrant.h"
#include "vantor/plugin_registrar.h"

namespace {
void PublishMarker(VantorPluginRegistrarRef registrar, const char* plugin) {
  VantorPluginRegistrarPublish(registrar, plugin, nullptr, nullptr);
}
}  // namespace

extern "C" {
void CloudFirestorePluginRegisterWithRegistrar(VantorPluginRegistrarRef r) { PublishMarker(r, "cloud_firestore"); }
void FilePickerPluginRegisterWithRegistrar(VantorPluginRegistrarRef r) { PublishMarker(r, "file_picker"); }
void FirebaseAuthPluginRegisterWithRegistrar(VantorPluginRegistrarRef r) { PublishMarker(r, "firebase_auth"); }
void FirebaseCorePluginRegisterWithRegistrar(VantorPluginRegistrarRef r) { PublishMarker(r, "firebase_core"); }
void FirebaseStoragePluginRegisterWithRegistrar(VantorPluginRegistrarRef r) { PublishMarker(r, "firebase_storage"); }
void GeolocatorPluginRegisterWithRegistrar(VantorPluginRegistrarRef r) { PublishMarker(r, "geolocator"); }
void LocalAuthPluginRegisterWithRegistrar(VantorPluginRegistrarRef r) { PublishMarker(r, "local_auth"); }
void UrlLauncherPluginRegisterWithRegistrar(VantorPluginRegistrarRef r) { PublishMarker(r, "url_launcher"); }
}
