/*
 * Fetches a registrar from the engine for each plug-in name and hands it straight to that
 * plug-in's entry function.
 */
#include "plugin_registrant.h"

void RegisterPlugins(VantorEngineRef engine) {
  CloudFirestorePluginRegisterWithRegistrar(VantorEngineGetPluginRegistrar(engine, "cloud_firestore"));
  FilePickerPluginRegisterWithRegistrar(VantorEngineGetPluginRegistrar(engine, "file_picker"));
  FirebaseAuthPluginRegisterWithRegistrar(VantorEngineGetPluginRegistrar(engine, "firebase_auth"));
  FirebaseCorePluginRegisterWithRegistrar(VantorEngineGetPluginRegistrar(engine, "firebase_core"));
  FirebaseStoragePluginRegisterWithRegistrar(VantorEngineGetPluginRegistrar(engine, "firebase_storage"));
  // A null registrar is passed on as it is; this entry and the next two then return without
  // publishing anything.
  GeolocatorPluginRegisterWithRegistrar(VantorEngineGetPluginRegistrar(engine, "geolocator"));
  LocalAuthPluginRegisterWithRegistrar(VantorEngineGetPluginRegistrar(engine, "local_auth"));
  UrlLauncherPluginRegisterWithRegistrar(VantorEngineGetPluginRegistrar(engine, "url_launcher"));
}
