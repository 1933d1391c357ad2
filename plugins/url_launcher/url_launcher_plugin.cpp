// Registration of the url_launcher plug-in: publishes the desktop's link launcher.
#include "plugin_registrant.h"
#include "vantor/plugin_registrar.h"
#include "xdg_url_launcher.h"

extern "C" __attribute__((visibility("default"))) void UrlLauncherPluginRegisterWithRegistrar(
    VantorPluginRegistrarRef registrar) {
  if (!registrar) return;
  vantor::engine::publish<vantor::url_launcher::UrlLauncher>(registrar, new vantor::url_launcher::XdgUrlLauncher());
}
