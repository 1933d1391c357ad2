// Turns a picked picture file into what the picker hands back: decoded (turned upright as its
// camera recorded), scaled down to the limits, flattened onto white and encoded as JPEG.
#pragma once

#include <QSize>
#include <QString>

#include "vantor/file_picker/file_picker.h"

namespace vantor::file_picker {

// Throws FilePickerError(InvalidLimits) for a limit out of range.
void validateLimits(const ImageLimits& limits);

// The size a picture of `size` gets under the limits: the same proportions, as large as fits,
// never larger than it was.
QSize fittedSize(QSize size, const ImageLimits& limits);

// Reads, scales and encodes the file. Throws FilePickerError (Unreadable, NotAnImage,
// EncodeFailed, InvalidLimits). Safe on any thread.
PickedImage encodePickedImage(const QString& path, const ImageLimits& limits);

}  // namespace vantor::file_picker
