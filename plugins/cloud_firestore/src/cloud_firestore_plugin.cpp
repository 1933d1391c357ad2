// Registration of the cloud_firestore plug-in. Its client interface arrives with the backend plug-ins;
// until then the plug-in registers under its name and publishes nothing.
#include "plugin_registrant.h"

extern "C" __attribute__((visibility("default"))) void CloudFirestorePluginRegisterWithRegistrar(VantorPluginRegistrarRef registrar) {
  (void)registrar;
}
