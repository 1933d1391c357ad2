// The Linux picture picker: the gallery is a file chooser (the desktop portal's, else our own
// dialog); there is no camera capture on this desktop.
#pragma once

#include <QObject>
#include <memory>

#include "image_file_chooser.h"
#include "vantor/file_picker/file_picker.h"

namespace vantor::file_picker {

class LinuxFilePicker : public QObject, public FilePicker {
  Q_OBJECT

 public:
  explicit LinuxFilePicker(std::unique_ptr<ImageFileChooser> chooser, QObject* parent = nullptr);
  ~LinuxFilePicker() override;

  QFuture<std::optional<PickedImage>> pickImage(ImageSource source, const ImageLimits& limits) override;

 private:
  std::unique_ptr<ImageFileChooser> chooser_;
};

// The chooser the program uses: the desktop portal on the session bus, else our own dialog.
std::unique_ptr<ImageFileChooser> makeDesktopFileChooser();

}  // namespace vantor::file_picker
