#include "ui/picture_decoder.h"

#include <QBuffer>
#include <QImageReader>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vantor {

namespace {

// A PNG that would decode to more pixels than this is not decoded at all: even row by row it
// would keep the program busy for long.
constexpr std::uint64_t kMostPngPixels = 250'000'000;
constexpr png_uint_32 kMostPngSide = 50'000;

bool isPng(const QByteArray& bytes) {
  return bytes.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.constData()), 0, 8) == 0;
}

// A JPEG ends with its end-of-image marker after its last scan; a file cut short lacks it (Qt's
// reader would fill the missing part with grey and call it a picture). Inside a scan's coded
// data a 0xFF byte is always followed by 0x00 or a restart marker, never by the end marker.
bool jpegComplete(const QByteArray& bytes) {
  const qsizetype lastScan = bytes.lastIndexOf(QByteArrayView("\xFF\xDA", 2));
  return lastScan >= 0 && bytes.indexOf(QByteArrayView("\xFF\xD9", 2), lastScan + 2) >= 0;
}

struct PngSource {
  const unsigned char* data;
  std::size_t size;
  std::size_t at = 0;
};

void readPngBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->size - source->at < length) png_error(png, "cut short");
  std::memcpy(out, source->data + source->at, length);
  source->at += length;
}

[[noreturn]] void failPng(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignorePngWarning(png_structp, png_const_charp) {}

// The reading's state lives here, outside the frame that libpng jumps back to on an error, so
// that its buffers are freed however the reading ends.
struct PngReading {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<unsigned char> row;
  std::vector<int> column;            // the result column of each source column
  std::vector<std::uint64_t> sums;    // per result pixel of the row being made: r·a, g·a, b·a, a
  std::vector<std::uint32_t> counts;  // source pixels summed per result pixel
  QImage result;

  ~PngReading() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }

  // Writes the averages of the sums as one row of the result, premultiplied, and starts anew.
  void emitRow(int y) {
    auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < result.width(); ++x) {
      const std::uint64_t n = counts[x];
      if (n == 0) {
        out[x] = 0;
        continue;
      }
      const std::uint64_t* s = &sums[4 * static_cast<std::size_t>(x)];
      const int alpha = static_cast<int>((s[3] + n / 2) / n);
      const auto channel = [&](std::uint64_t sum) {
        return std::min(alpha, static_cast<int>((sum + n * 255 / 2) / (n * 255)));
      };
      out[x] = qRgba(channel(s[0]), channel(s[1]), channel(s[2]), alpha);
    }
    std::fill(sums.begin(), sums.end(), 0);
    std::fill(counts.begin(), counts.end(), 0);
  }
};

enum class PngOutcome { Decoded, Failed, NotThisWay };

// Reads a non-interlaced PNG row by row into a result of the target size, each result pixel the
// average of the source pixels that fall into it. An interlaced PNG needs all its rows at once:
// it is left to Qt's reader.
PngOutcome readPngScaled(PngReading& r, PngSource& source, const QSize& bound, bool cover, QSize* original) {
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failPng, ignorePngWarning);
  if (!r.png) return PngOutcome::Failed;
  r.info = png_create_info_struct(r.png);
  if (!r.info) return PngOutcome::Failed;
  if (setjmp(png_jmpbuf(r.png))) return PngOutcome::Failed;

  png_set_read_fn(r.png, &source, readPngBytes);
  png_set_user_limits(r.png, kMostPngSide, kMostPngSide);
  png_read_info(r.png, r.info);
  const png_uint_32 width = png_get_image_width(r.png, r.info);
  const png_uint_32 height = png_get_image_height(r.png, r.info);
  if (original) *original = QSize(static_cast<int>(width), static_cast<int>(height));
  if (static_cast<std::uint64_t>(width) * height > kMostPngPixels) return PngOutcome::Failed;
  if (png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE) return PngOutcome::NotThisWay;

  // Every kind of PNG as 8-bit RGBA.
  const int colourType = png_get_color_type(r.png, r.info);
  png_set_expand(r.png);
  png_set_scale_16(r.png);
  png_set_gray_to_rgb(r.png);
  if (!(colourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(r.png, r.info, PNG_INFO_tRNS))
    png_set_add_alpha(r.png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(r.png, r.info);
  if (png_get_rowbytes(r.png, r.info) != static_cast<std::size_t>(width) * 4) return PngOutcome::Failed;

  const QSize target = decodedSize(QSize(static_cast<int>(width), static_cast<int>(height)), bound, cover);
  r.result = QImage(target, QImage::Format_ARGB32_Premultiplied);
  if (r.result.isNull()) return PngOutcome::Failed;
  r.row.resize(static_cast<std::size_t>(width) * 4);
  r.column.resize(width);
  for (png_uint_32 x = 0; x < width; ++x)
    r.column[x] = static_cast<int>(static_cast<std::uint64_t>(x) * target.width() / width);
  r.sums.assign(4 * static_cast<std::size_t>(target.width()), 0);
  r.counts.assign(static_cast<std::size_t>(target.width()), 0);

  int resultRow = 0;
  for (png_uint_32 y = 0; y < height; ++y) {
    const int wanted = static_cast<int>(static_cast<std::uint64_t>(y) * target.height() / height);
    if (wanted != resultRow) {
      r.emitRow(resultRow);
      resultRow = wanted;
    }
    png_read_row(r.png, r.row.data(), nullptr);
    const unsigned char* pixel = r.row.data();
    for (png_uint_32 x = 0; x < width; ++x, pixel += 4) {
      std::uint64_t* s = &r.sums[4 * static_cast<std::size_t>(r.column[x])];
      const std::uint64_t alpha = pixel[3];
      s[0] += pixel[0] * alpha;
      s[1] += pixel[1] * alpha;
      s[2] += pixel[2] * alpha;
      s[3] += alpha;
      ++r.counts[r.column[x]];
    }
  }
  r.emitRow(resultRow);
  return PngOutcome::Decoded;
}

}  // namespace

QSize decodedSize(const QSize& original, const QSize& bound, bool cover) {
  if (original.isEmpty() || bound.isEmpty()) return original;
  const double scale =
      cover ? std::max(double(bound.width()) / original.width(), double(bound.height()) / original.height())
            : std::min(double(bound.width()) / original.width(), double(bound.height()) / original.height());
  if (scale >= 1) return original;
  return QSize(std::max(1, static_cast<int>(std::lround(original.width() * scale))),
               std::max(1, static_cast<int>(std::lround(original.height() * scale))));
}

QImage decodePicture(const QByteArray& bytes, const QSize& bound, bool cover, QSize* original) {
  if (isPng(bytes)) {
    PngReading reading;
    PngSource source{reinterpret_cast<const unsigned char*>(bytes.constData()),
                     static_cast<std::size_t>(bytes.size())};
    switch (readPngScaled(reading, source, bound, cover, original)) {
      case PngOutcome::Decoded:
        return reading.result;
      case PngOutcome::Failed:
        return {};
      case PngOutcome::NotThisWay:
        break;
    }
  }
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QByteArray format = reader.format();
  if (format.isEmpty()) return {};
  if (format == "jpeg" && !jpegComplete(bytes)) return {};
  const QSize size = reader.size();
  if (original) *original = size;
  if (size.isValid()) {
    const QSize target = decodedSize(size, bound, cover);
    if (target != size) reader.setScaledSize(target);
  }
  return reader.read();
}

}  // namespace vantor
