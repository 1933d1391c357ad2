// The application module's entry, run by the engine on the UI thread.
#include <QtQml/qqmlextensionplugin.h>
#include <QCoreApplication>
#include <cstdio>

#include "core/app_main.h"
#include "vantor/module.h"

// The module's QML modules are linked in statically.
Q_IMPORT_QML_PLUGIN(Vantor_UiPlugin)
Q_IMPORT_QML_PLUGIN(Vantor_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vantor_DeskPlugin)

namespace {

QCoro::Task<> run(vantor::engine::ModuleHost& host) {
  try {
    co_await vantor::appMain(host);
  } catch (const std::exception& error) {
    // Without a root view there is nothing to show: end the program rather than leave an
    // invisible window behind.
    std::fprintf(stderr, "vantor: start-up failed: %s\n", error.what());
    QCoreApplication::exit(1);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int vantor_module_main(vantor::engine::ModuleHost* host,
                                                                         int argc, const char* const* argv) {
  // The program's arguments reach the module; it has no use for them.
  (void)argc;
  (void)argv;
  run(*host);
  return 0;
}
