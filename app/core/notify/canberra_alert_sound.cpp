#include "core/notify/canberra_alert_sound.h"

#include <canberra.h>
#include <dlfcn.h>
#include <link.h>

#include <QDebug>

#include <cstring>

namespace vantor {
namespace {

void printFailure(int code) {
  qWarning().noquote() << QStringLiteral("تعذر تشغيل صوت التنبيه: ") + QString::fromUtf8(ca_strerror(code));
}

// libcanberra plays each sound on a thread of its output driver, a module that it loads, and
// unloads the module when the context is destroyed, even while such a thread still returns
// through the module's code: the program then crashes as it quits right after a sound. The
// driver modules it loaded stay loaded for the life of the process instead.
void keepDriverModulesLoaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const char* name = info->dlpi_name;
        if (name && std::strstr(name, "/libcanberra-") && std::strstr(name, ".so")) {
          // RTLD_NODELETE marks the loaded module as never to be unloaded; the reference taken
          // here goes back at once.
          if (void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(handle);
        }
        return 0;
      },
      nullptr);
}

}  // namespace

CanberraAlertSound::CanberraAlertSound(QString applicationName, QString applicationId)
    : applicationName_(std::move(applicationName)), applicationId_(std::move(applicationId)) {}

CanberraAlertSound::~CanberraAlertSound() {
  if (!context_) return;
  keepDriverModulesLoaded();
  ca_context_destroy(context_);
}

void CanberraAlertSound::play() {
  if (!context_) {
    ca_context* context = nullptr;
    int result = ca_context_create(&context);
    if (result == CA_SUCCESS) {
      result =
          ca_context_change_props(context, CA_PROP_APPLICATION_NAME, applicationName_.toUtf8().constData(),
                                  CA_PROP_APPLICATION_ID, applicationId_.toUtf8().constData(), nullptr);
    }
    if (result != CA_SUCCESS) {
      if (context) ca_context_destroy(context);
      printFailure(result);
      return;
    }
    context_ = context;
  }
  const int result = ca_context_play(context_, 0, CA_PROP_EVENT_ID, "bell-window-system",
                                     CA_PROP_EVENT_DESCRIPTION, "New request or consultation", nullptr);
  if (result != CA_SUCCESS) printFailure(result);
}

}  // namespace vantor
