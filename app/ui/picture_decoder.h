// Decoding a picture no larger than it is shown: a photographed or scanned prescription may be
// far larger than the box it fills, and decoded whole it would take hundreds of megabytes or
// fail outright.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace vantor {

// The size a picture of `original` pixels is decoded at to be shown in `bound`: scaled down,
// keeping its aspect ratio, to fit inside the bound or, with `cover`, to cover it (a picture
// cropped to fill its box); never scaled up. An empty bound keeps the original size.
QSize decodedSize(const QSize& original, const QSize& bound, bool cover);

// Decodes the bytes at decodedSize() for the bound. JPEG is scaled while it is read (Qt's
// reader does that), PNG too, row by row, so that a scan of 10,000 by 10,000 pixels never
// stands whole in memory; other formats are read whole, within Qt's memory limit for one
// picture, and then scaled. A null image when the bytes are no picture, are cut short, or are
// too large to be decoded. `original`, when given, receives the picture's own size.
QImage decodePicture(const QByteArray& bytes, const QSize& bound, bool cover, QSize* original = nullptr);

}  // namespace vantor
