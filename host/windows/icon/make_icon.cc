// Draws the application icon and writes it as a Windows .ico file with the six sizes the
// program carries (256, 128, 64, 48, 32 and 16 pixels, 32-bit colour with alpha).
//
//   vantor_make_icon <output.ico>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
};

// Coverage of a pixel by the rounded square that forms the icon's background, sampled 4x4.
double RoundedSquareCoverage(double px, double py, double size) {
  const double inset = size * 0.04;
  const double radius = size * 0.2;
  const double lo = inset + radius;
  const double hi = size - inset - radius;
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      const double x = px + (sx + 0.5) / 4.0;
      const double y = py + (sy + 0.5) / 4.0;
      const double dx = std::max({lo - x, 0.0, x - hi});
      const double dy = std::max({lo - y, 0.0, y - hi});
      if (x >= inset && x <= size - inset && y >= inset && y <= size - inset && dx * dx + dy * dy <= radius * radius)
        ++inside;
    }
  }
  return inside / 16.0;
}

// Whether a point lies on the white cross in the middle.
bool OnCross(double x, double y, double size) {
  const double arm = size * 0.16;
  const double reach = size * 0.32;
  const double c = size / 2.0;
  return (std::fabs(x - c) <= arm / 2 && std::fabs(y - c) <= reach) ||
         (std::fabs(y - c) <= arm / 2 && std::fabs(x - c) <= reach);
}

std::vector<Rgba> Draw(int size) {
  std::vector<Rgba> pixels(static_cast<std::size_t>(size) * size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double coverage = RoundedSquareCoverage(x, y, size);
      Rgba pixel{0x12, 0x7a, 0x6a, static_cast<std::uint8_t>(std::lround(coverage * 255))};
      if (OnCross(x + 0.5, y + 0.5, size)) pixel = {0xff, 0xff, 0xff, pixel.a};
      pixels[static_cast<std::size_t>(y) * size + x] = pixel;
    }
  }
  return pixels;
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xff));
}

// One image as a device-independent bitmap: header, colour rows bottom-up, then the 1-bit mask.
std::vector<std::uint8_t> Bitmap(int size) {
  const std::vector<Rgba> pixels = Draw(size);
  std::vector<std::uint8_t> out;
  Put32(out, 40);                                // header size
  Put32(out, static_cast<std::uint32_t>(size));  // width
  Put32(out, static_cast<std::uint32_t>(size * 2));  // colour rows and mask rows
  Put16(out, 1);                                 // planes
  Put16(out, 32);                                // bits per pixel
  for (int i = 0; i < 6; ++i) Put32(out, 0);     // no compression, sizes and palette unused
  for (int y = size - 1; y >= 0; --y) {
    for (int x = 0; x < size; ++x) {
      const Rgba& p = pixels[static_cast<std::size_t>(y) * size + x];
      out.insert(out.end(), {p.b, p.g, p.r, p.a});
    }
  }
  const int mask_row_bytes = ((size + 31) / 32) * 4;
  for (int y = size - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(mask_row_bytes), 0);
    for (int x = 0; x < size; ++x) {
      if (pixels[static_cast<std::size_t>(y) * size + x].a == 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.ico>\n", argv[0]);
    return 2;
  }
  const int sizes[] = {256, 128, 64, 48, 32, 16};
  constexpr int kCount = sizeof(sizes) / sizeof(sizes[0]);

  std::vector<std::vector<std::uint8_t>> images;
  for (int size : sizes) images.push_back(Bitmap(size));

  std::vector<std::uint8_t> file;
  Put16(file, 0);  // reserved
  Put16(file, 1);  // icon
  Put16(file, kCount);
  std::uint32_t offset = 6 + 16 * kCount;
  for (int i = 0; i < kCount; ++i) {
    file.push_back(static_cast<std::uint8_t>(sizes[i] == 256 ? 0 : sizes[i]));  // 0 stands for 256
    file.push_back(static_cast<std::uint8_t>(sizes[i] == 256 ? 0 : sizes[i]));
    file.push_back(0);  // no palette
    file.push_back(0);
    Put16(file, 1);   // planes
    Put16(file, 32);  // bits per pixel
    Put32(file, static_cast<std::uint32_t>(images[i].size()));
    Put32(file, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) file.insert(file.end(), image.begin(), image.end());

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
