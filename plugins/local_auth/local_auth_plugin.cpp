// Registration of the local_auth plug-in: publishes the check of the device's owner, which the
// program registers but does not use.
#include "plugin_registrant.h"
#include "unavailable_local_auth.h"
#include "vantor/plugin_registrar.h"

extern "C" __attribute__((visibility("default"))) void LocalAuthPluginRegisterWithRegistrar(
    VantorPluginRegistrarRef registrar) {
  if (!registrar) return;
  vantor::engine::publish<vantor::local_auth::LocalAuth>(registrar, new vantor::local_auth::UnavailableLocalAuth());
}
