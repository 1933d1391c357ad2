// Registers the program's eight plug-ins with an engine, each under its own name.
#pragma once

#include "vantor/engine.h"

#ifdef __cplusplus
extern "C" {
#endif

// Registration entry of each plug-in: takes the registrar that the engine hands out for the
// plug-in's name.
void CloudFirestorePluginRegisterWithRegistrar(VantorPluginRegistrarRef registrar);
void FilePickerPluginRegisterWithRegistrar(VantorPluginRegistrarRef registrar);
void FirebaseAuthPluginRegisterWithRegistrar(VantorPluginRegistrarRef registrar);
void FirebaseCorePluginRegisterWithRegistrar(VantorPluginRegistrarRef registrar);
void FirebaseStoragePluginRegisterWithRegistrar(VantorPluginRegistrarRef registrar);
void GeolocatorPluginRegisterWithRegistrar(VantorPluginRegistrarRef registrar);
void LocalAuthPluginRegisterWithRegistrar(VantorPluginRegistrarRef registrar);
void UrlLauncherPluginRegisterWithRegistrar(VantorPluginRegistrarRef registrar);

// Registers all eight, in this order: document database, file picker, authentication, backend
// core, file storage, geolocation, local authentication, URL launcher.
void RegisterPlugins(VantorEngineRef engine);

#ifdef __cplusplus
}
#endif
