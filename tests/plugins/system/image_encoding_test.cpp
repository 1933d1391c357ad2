#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "image_encoding.h"

using namespace vantor::file_picker;

namespace {

ImageLimits limits(std::optional<int> width, std::optional<int> height, int quality = 90) {
  return ImageLimits{width, height, quality};
}

struct FitCase {
  QSize source;
  std::optional<int> maxWidth;
  std::optional<int> maxHeight;
  QSize expected;
};

std::ostream& operator<<(std::ostream& os, const FitCase& c) {
  return os << c.source.width() << "x" << c.source.height() << " in " << c.maxWidth.value_or(-1) << "x"
            << c.maxHeight.value_or(-1);
}

class FittedSize : public ::testing::TestWithParam<FitCase> {};

TEST_P(FittedSize, KeepsProportionsStaysWithinTheLimitsAndNeverEnlarges) {
  const FitCase& c = GetParam();
  EXPECT_EQ(fittedSize(c.source, limits(c.maxWidth, c.maxHeight)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FittedSize,
    ::testing::Values(
        // The options screen: width at most 1600, any height.
        FitCase{{4000, 3000}, 1600, std::nullopt, {1600, 1200}},
        FitCase{{3000, 4000}, 1600, std::nullopt, {1600, 2133}},
        // The chat: at most 1600 by 1600, the longer side decides.
        FitCase{{4000, 3000}, 1600, 1600, {1600, 1200}}, FitCase{{3000, 4000}, 1600, 1600, {1200, 1600}},
        FitCase{{1999, 1000}, 1600, 1600, {1600, 800}}, FitCase{{1601, 1601}, 1600, 1600, {1600, 1600}},
        FitCase{{1601, 1000}, 1600, 1600, {1600, 999}},
        // Registration: no size limit.
        FitCase{{4000, 3000}, std::nullopt, std::nullopt, {4000, 3000}},
        // Small pictures stay as they are.
        FitCase{{1000, 800}, 1600, 1600, {1000, 800}}, FitCase{{1600, 1600}, 1600, 1600, {1600, 1600}},
        // Extreme proportions keep at least one pixel.
        FitCase{{3201, 1}, 1600, std::nullopt, {1600, 1}},
        FitCase{{1, 5000}, std::nullopt, 1600, {1, 1600}}));

class EncodePickedImage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }

  // A picture with detail all over it, so that the JPEG quality shows in the size.
  QString writeNoisyPicture(const QString& name, QSize size, const char* format = "png") {
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < size.height(); ++y) {
      for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, random.generate() | 0xff000000u);
    }
    const QString file = path(name);
    EXPECT_TRUE(image.save(file, format));
    return file;
  }

  void writeBytes(const QString& name, const QByteArray& bytes) {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  static QImage decodeJpeg(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.format(), "jpeg");
    return reader.read();
  }

  QTemporaryDir dir_;
};

struct CallerCase {
  const char* caller;
  QSize source;
  ImageLimits limits;
  QSize expected;
};

std::ostream& operator<<(std::ostream& os, const CallerCase& c) { return os << c.caller; }

class EncodeForCallers : public EncodePickedImage, public ::testing::WithParamInterface<CallerCase> {};

TEST_P(EncodeForCallers, AnswersAJpegOfTheFittedSize) {
  const CallerCase& c = GetParam();
  const QString file = writeNoisyPicture("shop front.png", c.source);
  const PickedImage picked = encodePickedImage(file, c.limits);
  EXPECT_EQ(picked.mimeType, "image/jpeg");
  EXPECT_EQ(picked.fileName, "shop front.jpg");
  const QImage decoded = decodeJpeg(picked.bytes);
  ASSERT_FALSE(decoded.isNull());
  EXPECT_EQ(decoded.size(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Callers, EncodeForCallers,
    ::testing::Values(
        CallerCase{"registration", {1800, 1200}, {std::nullopt, std::nullopt, 75}, {1800, 1200}},
        CallerCase{"options", {2400, 1800}, {1600, std::nullopt, 80}, {1600, 1200}},
        CallerCase{"options_portrait", {1200, 2400}, {1600, std::nullopt, 80}, {1200, 2400}},
        CallerCase{"chat_landscape", {2400, 1800}, {1600, 1600, 72}, {1600, 1200}},
        CallerCase{"chat_portrait", {1800, 2400}, {1600, 1600, 72}, {1200, 1600}},
        CallerCase{"chat_small", {640, 480}, {1600, 1600, 72}, {640, 480}}));

TEST_F(EncodePickedImage, TheQualityGivenIsTheQualityEncoded) {
  const QString file = writeNoisyPicture("noise.png", {400, 300});
  qsizetype previous = 0;
  for (int quality : {10, 50, 72, 95}) {
    const PickedImage picked = encodePickedImage(file, limits(std::nullopt, std::nullopt, quality));
    EXPECT_GT(picked.bytes.size(), previous) << "quality " << quality;
    previous = picked.bytes.size();
  }
}

TEST_F(EncodePickedImage, ReEncodesEveryFormatAsJpegAndFlattensTransparencyOntoWhite) {
  QImage image(64, 32, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.fillRect(0, 0, 32, 32, Qt::blue);
  }
  ASSERT_TRUE(image.save(path("logo.png")));
  const QImage decoded =
      decodeJpeg(encodePickedImage(path("logo.png"), limits(std::nullopt, std::nullopt, 95)).bytes);
  ASSERT_EQ(decoded.size(), QSize(64, 32));
  const QColor clear = decoded.pixelColor(48, 16);
  EXPECT_GT(clear.lightness(), 240) << "transparent parts must turn white, not black";
  const QColor blue = decoded.pixelColor(16, 16);
  EXPECT_GT(blue.blue(), 200);
  EXPECT_LT(blue.red(), 60);
}

TEST_F(EncodePickedImage, TurnsPicturesUprightAsTheCameraRecordedThem) {
  QImageWriter writer(path("rotated.jpg"), "jpeg");
  if (!writer.supportsOption(QImageIOHandler::ImageTransformation))
    GTEST_SKIP() << "no EXIF orientation writer";
  writer.setTransformation(QImageIOHandler::TransformationRotate90);
  QImage landscape(400, 200, QImage::Format_RGB32);
  landscape.fill(Qt::gray);
  ASSERT_TRUE(writer.write(landscape));
  // Stored 400 by 200, shown 200 by 400: the limits apply to the upright picture.
  const QImage decoded = decodeJpeg(encodePickedImage(path("rotated.jpg"), limits(100, 100)).bytes);
  EXPECT_EQ(decoded.size(), QSize(50, 100));
}

struct BadFileCase {
  const char* name;
  FilePickerError::Code code;
};

std::ostream& operator<<(std::ostream& os, const BadFileCase& c) { return os << c.name; }

class BadFiles : public EncodePickedImage, public ::testing::WithParamInterface<BadFileCase> {
 protected:
  void SetUp() override {
    EncodePickedImage::SetUp();
    writeBytes("notes.jpg", "these are not the pixels you are looking for");
    writeBytes("empty.png", "");
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(300, 300, QImage::Format_RGB32).save(&buffer, "png");
    writeBytes("truncated.png", png.left(80));
    QDir(dir_.path()).mkdir("folder.jpg");
  }
};

TEST_P(BadFiles, FailWithAClearError) {
  try {
    encodePickedImage(path(GetParam().name), limits(1600, 1600, 72));
    FAIL() << "no error for " << GetParam().name;
  } catch (const FilePickerError& error) {
    EXPECT_EQ(error.code(), GetParam().code) << error.what();
    EXPECT_NE(std::string(error.what()).find(GetParam().name), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BadFiles,
                         ::testing::Values(BadFileCase{"missing.jpg", FilePickerError::Code::Unreadable},
                                           BadFileCase{"folder.jpg", FilePickerError::Code::Unreadable},
                                           BadFileCase{"notes.jpg", FilePickerError::Code::NotAnImage},
                                           BadFileCase{"empty.png", FilePickerError::Code::NotAnImage},
                                           BadFileCase{"truncated.png", FilePickerError::Code::NotAnImage}));

TEST(ImageLimitsValidation, RefusesSizesBelowOnePixelAndQualitiesOutsideZeroToHundred) {
  const ImageLimits bad[] = {limits(0, std::nullopt), limits(std::nullopt, -5), limits(1600, 1600, -1),
                             limits(1600, 1600, 101)};
  for (const ImageLimits& l : bad) {
    try {
      validateLimits(l);
      ADD_FAILURE() << "accepted " << l.maxWidth.value_or(-1) << "x" << l.maxHeight.value_or(-1) << " q"
                    << l.quality;
    } catch (const FilePickerError& error) {
      EXPECT_EQ(error.code(), FilePickerError::Code::InvalidLimits);
    }
  }
  EXPECT_NO_THROW(validateLimits(limits(1, 1, 0)));
  EXPECT_NO_THROW(validateLimits(limits(std::nullopt, std::nullopt, 100)));
}

}  // namespace
