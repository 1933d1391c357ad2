// Pictures from links: what a view is told when one does not show (its link ran out, it is no
// picture that can be shown, the service could not be reached), and pictures decoded no larger
// than they are shown, against the local cloud's storage and its signed links.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTcpServer>

#include <png.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "test_cloud.h"
#include "ui/kit.h"
#include "ui/picture.h"
#include "ui/picture_decoder.h"
#include "vantor/cloud/local_cloud.h"
#include "vantor/cloud/object_store.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::spinUntil;
using Status = Picture::Status;

QByteArray encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format, 85);
  return bytes;
}

// A photographed prescription: paper with lines of ink, the top half warm, the bottom half cool,
// so that a scaled picture can be told from a broken one.
QImage prescription(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(0xFAF0E6));
  QPainter painter(&image);
  painter.fillRect(0, height / 2, width, height - height / 2, QColor(0xE3F2FD));
  painter.setPen(QPen(QColor(0x283593), 3));
  for (int y = 40; y < height; y += 40) painter.drawLine(30, y, width - 30 - (y * 7) % (width / 3), y);
  return image;
}

// A PNG of width by height written row by row (it never stands whole in memory): red above the
// middle, blue below.
QByteArray hugePng(int width, int height) {
  QByteArray bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &bytes,
      [](png_structp p, png_bytep data, png_size_t length) {
        static_cast<QByteArray*>(png_get_io_ptr(p))
            ->append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
      },
      nullptr);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<unsigned char> red(static_cast<std::size_t>(width) * 3), blue(red.size());
  for (int x = 0; x < width; ++x) {
    red[3 * x] = 0xC6;
    red[3 * x + 1] = 0x28;
    red[3 * x + 2] = 0x28;
    blue[3 * x] = 0x15;
    blue[3 * x + 1] = 0x65;
    blue[3 * x + 2] = 0xC0;
  }
  for (int y = 0; y < height; ++y) png_write_row(png, y < height / 2 ? red.data() : blue.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

TEST(PictureDecision, TheStorageAnswerTellsWhatWentWrong) {
  struct Case {
    QNetworkReply::NetworkError error;
    int status;
    PictureProblem problem;
  };
  const Case cases[] = {
      {QNetworkReply::NoError, 200, PictureProblem::None},
      {QNetworkReply::ContentAccessDenied, 403,
       PictureProblem::LinkExpired},  // the local cloud's run-out link
      {QNetworkReply::ProtocolInvalidOperationError, 400, PictureProblem::LinkExpired},  // the service's
      {QNetworkReply::AuthenticationRequiredError, 401, PictureProblem::LinkExpired},
      {QNetworkReply::ContentNotFoundError, 404, PictureProblem::CannotShow},
      {QNetworkReply::ContentGoneError, 410, PictureProblem::CannotShow},
      {QNetworkReply::UnknownContentError, 415, PictureProblem::CannotShow},
      {QNetworkReply::InternalServerError, 500, PictureProblem::Unreachable},
      {QNetworkReply::ServiceUnavailableError, 503, PictureProblem::Unreachable},
      {QNetworkReply::UnknownContentError, 429, PictureProblem::Unreachable},
      {QNetworkReply::ConnectionRefusedError, 0, PictureProblem::Unreachable},
      {QNetworkReply::OperationCanceledError, 0, PictureProblem::Unreachable},  // the transfer's time-out
      {QNetworkReply::HostNotFoundError, 0, PictureProblem::Unreachable},
      {QNetworkReply::RemoteHostClosedError, 0, PictureProblem::Unreachable},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pictureProblemOf(c.error, c.status), c.problem) << c.status << " " << c.error;
}

TEST(PictureDecoding, ScaledDownToFitOrCoverNeverUp) {
  EXPECT_EQ(decodedSize(QSize(4000, 3000), QSize(400, 400), false), QSize(400, 300));
  EXPECT_EQ(decodedSize(QSize(4000, 3000), QSize(400, 400), true), QSize(533, 400));
  EXPECT_EQ(decodedSize(QSize(300, 200), QSize(400, 400), false), QSize(300, 200));
  EXPECT_EQ(decodedSize(QSize(300, 200), QSize(), false), QSize(300, 200));
  EXPECT_EQ(decodedSize(QSize(10000, 10), QSize(100, 100), false), QSize(100, 1));
}

TEST(PictureDecoding, EveryKindOfPngComesOutAsItLooks) {
  // Grey, with a palette, with transparency: each scaled by a half, pixel for pixel in line with
  // Qt's own reading.
  QImage grey(80, 60, QImage::Format_Grayscale8);
  grey.fill(QColor(0x80, 0x80, 0x80));
  QImage palette = prescription(80, 60).convertToFormat(QImage::Format_Indexed8);
  QImage translucent(80, 60, QImage::Format_ARGB32);
  translucent.fill(QColor(0x20, 0x40, 0x80, 0x80));
  for (const QImage& original : {grey, palette, translucent}) {
    const QByteArray bytes = encoded(original, "PNG");
    const QImage decoded = decodePicture(bytes, QSize(40, 30), false);
    ASSERT_EQ(decoded.size(), QSize(40, 30));
    const QImage expected = QImage::fromData(bytes).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRgb corner = decoded.pixel(0, 0), want = expected.pixel(0, 0);
    EXPECT_NEAR(qRed(corner), qRed(want), 2);
    EXPECT_NEAR(qGreen(corner), qGreen(want), 2);
    EXPECT_NEAR(qBlue(corner), qBlue(want), 2);
    EXPECT_NEAR(qAlpha(corner), qAlpha(want), 2);
  }
}

class Pictures : public ::testing::Test {
 protected:
  Pictures() {
    storage().SetClock([clock = serverSeconds] { return clock->load(); });
  }

  cloud::files::ObjectStore& storage() { return cloud.cloud().storage(); }

  // A file in the storage, and a signed link to it.
  QUrl served(const QByteArray& bytes, const char* contentType, std::chrono::seconds life = 600s) {
    const std::string name = "pharmacies/test/picture-" + std::to_string(++files);
    storage().Put(name, bytes.toStdString(), contentType);
    return QUrl(QString::fromStdString(storage().SignedUrl(name, life)));
  }

  std::unique_ptr<Picture> show(const QUrl& link, QSize bound = QSize(400, 300), bool cover = false) {
    auto picture = std::make_unique<Picture>();
    picture->setBound(bound);
    picture->setCover(cover);
    picture->setLink(link);
    picture->attach(kit);
    return picture;
  }

  static bool settled(const Picture& picture) {
    return picture.status() != Status::Loading && picture.status() != Status::Empty;
  }

  testing::TestCloud cloud;
  testing::TestDevice device{cloud};
  Kit kit{device.services()};
  std::shared_ptr<std::atomic<std::int64_t>> serverSeconds =
      std::make_shared<std::atomic<std::int64_t>>(QDateTime::currentSecsSinceEpoch());
  int files = 0;
};

TEST_F(Pictures, EachAnswerIsToldApart) {
  const QByteArray jpeg = encoded(prescription(1200, 900), "JPEG");
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const QUrl nobodyThere(QStringLiteral("http://127.0.0.1:%1/v0/b/x/o/y?alt=media").arg(closed.serverPort()));
  closed.close();

  struct Case {
    const char* what;
    QUrl link;
    Status status;
  };
  const QUrl expiring = served(jpeg, "image/jpeg", 60s);
  const std::string neverStored = storage().SignedUrl("pharmacies/test/never-stored.jpg", 600s);
  const std::vector<Case> cases = {
      {"a JPEG", served(jpeg, "image/jpeg"), Status::Ready},
      {"a text file served as a picture",
       served("Dear pharmacist,\nplease see the attached.\n", "image/jpeg"), Status::CannotShow},
      {"a JPEG cut short", served(jpeg.left(jpeg.size() / 2), "image/jpeg"), Status::CannotShow},
      {"a PNG of 10,000 by 10,000 pixels", served(hugePng(10000, 10000), "image/png"), Status::Ready},
      {"a link that ran out", expiring, Status::LinkExpired},
      {"a file no longer stored", QUrl(QString::fromStdString(neverStored)), Status::CannotShow},
      {"a storage that does not answer", nobodyThere, Status::Unreachable},
  };
  *serverSeconds += 120;  // the 60-second link has run out; the others have not

  for (const Case& c : cases) {
    auto picture = show(c.link);
    ASSERT_TRUE(spinUntil([&] { return settled(*picture); }, 60s)) << c.what;
    EXPECT_EQ(picture->status(), c.status) << c.what;
    if (c.status == Status::Ready) {
      // No larger than shown, its aspect kept.
      EXPECT_LE(picture->image().width(), 400) << c.what;
      EXPECT_LE(picture->image().height(), 300) << c.what;
      EXPECT_TRUE(picture->image().width() == 400 || picture->image().height() == 300) << c.what;
      EXPECT_EQ(picture->source().scheme(), QStringLiteral("image")) << c.what;
      EXPECT_FALSE(kit.pictures()->image(picture->source().path().mid(1)).isNull()) << c.what;
    } else {
      EXPECT_TRUE(picture->source().isEmpty()) << c.what;
    }
  }
}

TEST_F(Pictures, AHugePngIsScaledRowByRowAndStillLooksRight) {
  auto picture = show(served(hugePng(10000, 10000), "image/png"), QSize(300, 300));
  ASSERT_TRUE(spinUntil([&] { return settled(*picture); }, 60s));
  ASSERT_EQ(picture->status(), Status::Ready);
  const QImage image = picture->image();
  ASSERT_EQ(image.size(), QSize(300, 300));
  EXPECT_EQ(QColor(image.pixel(150, 10)), QColor(0xC62828));
  EXPECT_EQ(QColor(image.pixel(150, 290)), QColor(0x1565C0));
}

TEST_F(Pictures, AViewThatGrowsGetsMorePixelsWithoutFetchingAgainAndANewLinkStartsAfresh) {
  auto picture = show(served(encoded(prescription(1600, 1200), "JPEG"), "image/jpeg"), QSize());
  // Without a size the picture waits, fetched but not decoded.
  spinUntil([] { return false; }, 300ms);
  EXPECT_EQ(picture->status(), Status::Loading);
  picture->setBound(QSize(200, 150));
  ASSERT_TRUE(spinUntil([&] { return picture->status() == Status::Ready; }));
  EXPECT_EQ(picture->image().size(), QSize(200, 150));

  const QUrl first = picture->source();
  picture->setBound(QSize(800, 600));
  ASSERT_TRUE(spinUntil([&] { return picture->image().width() == 800; }));
  EXPECT_NE(picture->source(), first);
  EXPECT_TRUE(kit.pictures()->image(first.path().mid(1)).isNull());  // the smaller one is let go

  // A smaller box keeps what it has.
  const QUrl large = picture->source();
  picture->setBound(QSize(100, 75));
  spinUntil([] { return false; }, 200ms);
  EXPECT_EQ(picture->source(), large);

  // Another link: fetched anew; an empty one shows nothing.
  picture->setLink(served("not a picture", "image/jpeg"));
  EXPECT_EQ(picture->status(), Status::Loading);
  ASSERT_TRUE(spinUntil([&] { return picture->status() == Status::CannotShow; }));
  picture->setLink(QUrl());
  EXPECT_EQ(picture->status(), Status::Empty);
  picture.reset();
  EXPECT_EQ(kit.pictures()->size(), 0);
}

}  // namespace
}  // namespace vantor
