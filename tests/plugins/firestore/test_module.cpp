// A stand-in application module for the registration test: its entry keeps the engine's module
// host where the test that loaded it can find it.
#include "vantor/module.h"

extern "C" {

__attribute__((visibility("default"))) vantor::engine::ModuleHost* plugins_firestore_test_host = nullptr;

__attribute__((visibility("default"))) int vantor_module_main(vantor::engine::ModuleHost* host, int,
                                                              const char* const*) {
  plugins_firestore_test_host = host;
  return 0;
}

}  // extern "C"
