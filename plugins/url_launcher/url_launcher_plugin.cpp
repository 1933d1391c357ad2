// Registration of the url_launcher plug-in: publishes the desktop's link launcher.
#include "plugin_registrant.h"
#include "vantor/plugin_registrar.h"
#include "xdg_url_launcher.h"

namespace {

void releaseLauncher(void* instance) { delete static_cast<vantor::url_launcher::UrlLauncher*>(instance); }

}  // namespace

extern "C" __attribute__((visibility("default"))) void UrlLauncherPluginRegisterWithRegistrar(
    VantorPluginRegistrarRef registrar) {
  if (!registrar) return;
  vantor::url_launcher::UrlLauncher* launcher = new vantor::url_launcher::XdgUrlLauncher();
  VantorPluginRegistrarPublish(registrar, vantor::url_launcher::UrlLauncher::kInterfaceId, launcher,
                               releaseLauncher);
}
