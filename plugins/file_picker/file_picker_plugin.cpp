// Registration of the file_picker plug-in: publishes the picture picker.
#include "linux_file_picker.h"
#include "plugin_registrant.h"
#include "vantor/plugin_registrar.h"

extern "C" __attribute__((visibility("default"))) void FilePickerPluginRegisterWithRegistrar(
    VantorPluginRegistrarRef registrar) {
  if (!registrar) return;
  vantor::engine::publish<vantor::file_picker::FilePicker>(
      registrar, new vantor::file_picker::LinuxFilePicker(vantor::file_picker::makeDesktopFileChooser()));
}
