/*
 * Turns a picture file into JPEG bytes within the given limits. encodePickedImage() checks the
 * limits, then opens, decodes, scales, flattens and encodes, and a step that fails throws
 * FilePickerError. fittedSize() is applied twice: to the size the reader reports before decoding,
 * and to the picture that was really decoded. The functions share no state; reader, buffers and
 * images are local to a call.
 */
#include "image_encoding.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace vantor::file_picker {

// A limit that is not set passes. A width of 0 is refused, while the qualities 0 and 100 are both
// accepted.
void validateLimits(const ImageLimits& limits) {
  if ((limits.maxWidth && *limits.maxWidth < 1) || (limits.maxHeight && *limits.maxHeight < 1)) {
    throw FilePickerError(FilePickerError::Code::InvalidLimits,
                          "A picture's largest size must be at least one pixel");
  }
  if (limits.quality < 0 || limits.quality > 100) {
    throw FilePickerError(FilePickerError::Code::InvalidLimits,
                          "The picture quality must lie between 0 and 100");
  }
}

// The tighter limit decides: 4000x3000 under 1000x600 gives the ratios 0.25 and 0.2, so the result
// is 800x600. Expects limits that passed validateLimits().
QSize fittedSize(QSize size, const ImageLimits& limits) {
  if (size.isEmpty()) return size;
  double scale = 1.0;
  if (limits.maxWidth && size.width() > *limits.maxWidth) {
    scale = std::min(scale, double(*limits.maxWidth) / size.width());
  }
  if (limits.maxHeight && size.height() > *limits.maxHeight) {
    scale = std::min(scale, double(*limits.maxHeight) / size.height());
  }
  if (scale >= 1.0) return size;
  // Round, but never past a limit and never to nothing.
  int width = std::max(1, int(std::lround(size.width() * scale)));
  // A 10000x10 picture limited to width 100 has the scale 0.01; its height of 0.1 rounds to 0 and
  // is raised to 1.
  int height = std::max(1, int(std::lround(size.height() * scale)));
  if (limits.maxWidth) width = std::min(width, *limits.maxWidth);
  if (limits.maxHeight) height = std::min(height, *limits.maxHeight);
  return {width, height};
}

PickedImage encodePickedImage(const QString& path, const ImageLimits& limits) {
  validateLimits(limits);
  const QString name = QFileInfo(path).fileName();

  QFile file(path);
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
    throw FilePickerError(FilePickerError::Code::Unreadable,
                          "The file " + name.toStdString() + " cannot be read");
  }
  QImageReader reader(&file);
  reader.setAutoTransform(true);
  if (!reader.canRead()) {
    throw FilePickerError(FilePickerError::Code::NotAnImage,
                          "The file " + name.toStdString() + " is not a picture");
  }
  // Decode straight to the size the limits allow where the format can (JPEG decodes at a fraction
  // of its size): a phone's 50-megapixel photo then never sits in memory whole. The limits hold
  // for the upright picture; the reader scales the picture as stored.
  const QSize stored = reader.size();
  // Some formats do not report a size before decoding; the picture is then decoded whole and
  // scaled further down.
  if (stored.isValid()) {
    // The quarter-turn bit is also part of the 270 degree and the mirrored quarter-turn values.
    // Stored 4000x3000 and turned, the picture is 3000x4000 upright; a width limit of 1500 gives
    // 1500x2000, so the reader is asked for 2000x1500.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize upright = turned ? stored.transposed() : stored;
    const QSize target = fittedSize(upright, limits);
    if (target != upright) reader.setScaledSize(turned ? target.transposed() : target);
  }
  QImage image = reader.read();
  if (image.isNull()) {
    throw FilePickerError(
        FilePickerError::Code::NotAnImage,
        "The picture " + name.toStdString() + " cannot be decoded: " + reader.errorString().toStdString());
  }

  // Changes nothing when the reader already delivered the fitted size. The target has the right
  // proportions, so scaled() must hit it exactly.
  const QSize target = fittedSize(image.size(), limits);
  if (target != image.size()) {
    image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  // JPEG has no transparency: transparent parts show white, as on a page.
  QImage flat(image.size(), QImage::Format_RGB32);
  // A new QImage holds uninitialised pixels, which would show through transparent parts.
  flat.fill(Qt::white);
  {
    // The inner scope ends the painter before the writer reads `flat`.
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
  }

  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(limits.quality);
  if (!writer.write(flat)) {
    throw FilePickerError(FilePickerError::Code::EncodeFailed,
                          "The picture cannot be encoded as JPEG: " + writer.errorString().toStdString());
  }

  // Only the last suffix is dropped: "trip.day1.png" becomes "trip.day1.jpg", and ".png", which
  // has no base name, becomes "image.jpg".
  const QString base = QFileInfo(path).completeBaseName();
  return PickedImage{bytes, (base.isEmpty() ? QStringLiteral("image") : base) + QStringLiteral(".jpg"),
                     QStringLiteral("image/jpeg")};
}

}  // namespace vantor::file_picker
