// How a plug-in meets the engine: it publishes one typed interface under its plug-in name, and
// hands work to the UI thread through the registrar. Module and plug-ins live in one process;
// the interface pointer is a C++ object whose type the plug-in's public header names.
#ifndef VANTOR_PLUGIN_REGISTRAR_H_
#define VANTOR_PLUGIN_REGISTRAR_H_

#include "vantor/engine.h"

#ifdef __cplusplus
extern "C" {
#endif

// Publishes `instance` as the plug-in's interface, identified by `interface_id` (the interface
// type's name and version, so a module built against another interface finds nothing).
// The engine calls `release(instance)` when it is destroyed, in reverse order of publication.
VANTOR_ENGINE_EXPORT void VantorPluginRegistrarPublish(VantorPluginRegistrarRef registrar,
                                                       const char* interface_id, void* instance,
                                                       VantorVoidCallback release);

// Runs `task(user_data)` on the UI thread. Safe to call from any thread. A task that never runs
// (posted while the engine is being destroyed, or still waiting when it is) is dropped with
// `release(user_data)` instead, so that what `user_data` holds is freed either way; `release`
// may be null.
VANTOR_ENGINE_EXPORT void VantorPluginRegistrarPostTask(VantorPluginRegistrarRef registrar,
                                                        VantorVoidCallback task, VantorVoidCallback release,
                                                        void* user_data);

// The folder that holds the program's per-user data (settings, caches, the local cloud's data).
VANTOR_ENGINE_EXPORT const char* VantorPluginRegistrarDataFolder(VantorPluginRegistrarRef registrar);

#ifdef __cplusplus
}

#include <functional>

namespace vantor::engine {

// Publishes `instance` as the plug-in's interface; the engine deletes it when it goes.
template <typename Interface>
void publish(VantorPluginRegistrarRef registrar, Interface* instance) {
  VantorPluginRegistrarPublish(registrar, Interface::kInterfaceId, instance,
                               [](void* published) { delete static_cast<Interface*>(published); });
}

// Runs `task` on the UI thread; a task that never runs is destroyed all the same.
inline void postTask(VantorPluginRegistrarRef registrar, std::function<void()> task) {
  VantorPluginRegistrarPostTask(
      registrar,
      [](void* data) {
        auto* owned = static_cast<std::function<void()>*>(data);
        (*owned)();
        delete owned;
      },
      [](void* data) { delete static_cast<std::function<void()>*>(data); }, new std::function<void()>(std::move(task)));
}

}  // namespace vantor::engine
#endif

#endif  // VANTOR_PLUGIN_REGISTRAR_H_
