// Lets the user pick one picture, from the camera or from the picture files (the gallery), and
// hands it back within the caller's limits: scaled down to fit the largest width and height
// (keeping its proportions, never enlarged) and encoded as JPEG at the given quality.
//
// Call on the UI thread; every future is fulfilled on the UI thread.
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <optional>
#include <stdexcept>

namespace vantor::file_picker {

enum class ImageSource { Camera, Gallery };

struct ImageLimits {
  std::optional<int> maxWidth;   // pixels, at least 1; none: no limit
  std::optional<int> maxHeight;  // pixels, at least 1; none: no limit
  int quality = 100;             // JPEG quality, 0 to 100
};

struct PickedImage {
  QByteArray bytes;  // the JPEG file
  QString fileName;  // the picked file's name, with the suffix ".jpg"
  QString mimeType;  // "image/jpeg"
};

class FilePickerError : public std::runtime_error {
 public:
  enum class Code {
    CameraUnavailable,  // this system offers no camera to take a picture with
    NoFileChooser,      // neither the desktop's file chooser nor a dialog of our own can be shown
    ChooserFailed,      // the file chooser ended with an error
    Unreadable,         // the picked file cannot be read
    NotAnImage,         // the picked file is not a picture this program can decode
    EncodeFailed,       // the picture could not be encoded as JPEG
    InvalidLimits,      // a limit out of range (a size below 1, a quality outside 0 to 100)
  };

  FilePickerError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
  Code code() const { return code_; }

 private:
  Code code_;
};

class FilePicker {
 public:
  static constexpr const char* kInterfaceId = "vantor.file_picker.FilePicker/1";

  virtual ~FilePicker() = default;

  // The picture, or none when the user cancelled. Fails with FilePickerError.
  virtual QFuture<std::optional<PickedImage>> pickImage(ImageSource source, const ImageLimits& limits) = 0;
};

}  // namespace vantor::file_picker
