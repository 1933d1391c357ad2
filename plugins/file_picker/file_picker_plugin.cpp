// Registration of the file_picker plug-in: publishes the picture picker.
#include "linux_file_picker.h"
#include "plugin_registrant.h"
#include "vantor/plugin_registrar.h"

namespace {

void releasePicker(void* instance) { delete static_cast<vantor::file_picker::FilePicker*>(instance); }

}  // namespace

extern "C" __attribute__((visibility("default"))) void FilePickerPluginRegisterWithRegistrar(
    VantorPluginRegistrarRef registrar) {
  if (!registrar) return;
  vantor::file_picker::FilePicker* picker =
      new vantor::file_picker::LinuxFilePicker(vantor::file_picker::makeDesktopFileChooser());
  VantorPluginRegistrarPublish(registrar, vantor::file_picker::FilePicker::kInterfaceId, picker,
                               releasePicker);
}
