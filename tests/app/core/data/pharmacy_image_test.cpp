// The pharmacy image: upload into the pharmacy's storage folder, removal, and the refusals that
// happen before anything is sent.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <string>

#include "callable_test_server.h"
#include "core/data/database_service.h"
#include "data_fixture.h"
#include "vantor/backend/backend_error.h"
#include "vantor/cloud/local_cloud.h"

namespace vantor {
namespace {

using testing::await;
using testing::DataServiceFixture;

// Drives the upload and removal of pharmacy images through DatabaseService, first against the
// fixture's local cloud and then against a scripted HTTP server. The cloud tests look straight
// into its storage, so an object's existence is proved apart from what the service answers. The
// scripted tests aim the transport at their own server, which shows both what was sent and that
// nothing was. A failed upload is told in the returned PharmacyImageUpload, while a removal either
// finishes quietly or throws the backend's refusal.
class PharmacyImageTest : public DataServiceFixture {
 protected:
  bool storedObject(const QString& path) {
    return cloud.cloud().storage().Stat(path.toStdString()).has_value();
  }
  // The closing slash belongs to the prefix: without it, a folder whose name merely begins with
  // this identifier would match too.
  QString folder() const { return QStringLiteral("pharmacies/%1/").arg(pharmacy.pharmacistId); }

  DatabaseService service{device.services()};
};

TEST_F(PharmacyImageTest, AnImageIsStoredInThePharmacyFolderAndRemovedAgain) {
  const PharmacyImageUpload upload =
      await(service.uploadPharmacyImage(testing::jpegImage().bytes, pharmacy.pharmacistId));
  // Stops the test here on failure, because upload.image is dereferenced from the next lines on.
  ASSERT_TRUE(upload.stored());
  EXPECT_FALSE(upload.failure.has_value());
  EXPECT_TRUE(upload.image->path.startsWith(folder())) << upload.image->path.toStdString();
  EXPECT_FALSE(QUrl(upload.image->url).scheme().isEmpty());
  EXPECT_TRUE(storedObject(upload.image->path));

  await(service.deletePharmacyImage(upload.image->path, pharmacy.pharmacistId));
  EXPECT_FALSE(storedObject(upload.image->path));
  // Removing what is already gone succeeds.
  EXPECT_NO_THROW(await(service.deletePharmacyImage(upload.image->path, pharmacy.pharmacistId)));
}

TEST_F(PharmacyImageTest, AnImageOfExactlyTheLimitIsStored) {
  QByteArray bytes = testing::jpegImage().bytes;
  // Pads the picture with zero bytes up to the limit. The data still begins as a JPEG, so size is
  // the one thing being tried.
  bytes.append(QByteArray(kPharmacyImageMaxBytes - bytes.size(), '\0'));
  const PharmacyImageUpload upload = await(service.uploadPharmacyImage(bytes, pharmacy.pharmacistId));
  ASSERT_TRUE(upload.stored());
  // The stored size shows that the padding was kept and the whole upload arrived.
  EXPECT_EQ(cloud.cloud().storage().Stat(upload.image->path.toStdString())->size,
            std::uint64_t(kPharmacyImageMaxBytes));
}

TEST_F(PharmacyImageTest, RemovalOutsideThePharmacyFolderDoesNothing) {
  const std::string otherImage = "pharmacies/other-pharmacy/logo.jpg";
  // Put directly into storage, past the service, so that there is a real object of another
  // pharmacy to lose.
  cloud.cloud().storage().Put(otherImage, testing::jpegImage().bytes.toStdString(), "image/jpeg");
  const QString other = QString::fromStdString(otherImage);
  // Each row breaks one condition: a foreign folder, a blank pharmacist, an empty path, a folder
  // that only starts with the identifier ("-x" follows it), and the right identifier under the
  // wrong root.
  const struct {
    QString path;
    QString pharmacistId;
  } cases[] = {
      {other, pharmacy.pharmacistId},
      {other, QStringLiteral("  ")},
      {QString(), pharmacy.pharmacistId},
      {QStringLiteral("pharmacies/") + pharmacy.pharmacistId + QStringLiteral("-x/logo.jpg"),
       pharmacy.pharmacistId},
      {QStringLiteral("prescriptions/") + pharmacy.pharmacistId + QStringLiteral("/logo.jpg"),
       pharmacy.pharmacistId},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString() + " for " + c.pharmacistId.toStdString());
    EXPECT_NO_THROW(await(service.deletePharmacyImage(c.path, c.pharmacistId)));
  }
  // Only this object was really stored, so it is the one whose survival proves anything; the other
  // rows show that nothing is thrown.
  EXPECT_TRUE(storedObject(other));

  // Claiming the other pharmacy's identifier gets past the check here, not past the storage.
  EXPECT_THROW(await(service.deletePharmacyImage(other, QStringLiteral("other-pharmacy"))),
               backend::BackendError);
  EXPECT_TRUE(storedObject(other));
}

TEST_F(PharmacyImageTest, ImagesThatCannotBeStoredAreRefusedBeforeAnyCall) {
  testing::CallableTestServer server;
  // Declared after the server and so destroyed before it: the aim does not outlive the address it
  // points at.
  testing::TransportAimedAt aimed(server.baseUrl());
  const QByteArray picture = testing::jpegImage().bytes;
  QByteArray oversized = picture;
  // The padding is the limit plus one less the picture's size, which makes the total exactly one
  // byte too many. Together with the test of the exact limit, this pins the boundary.
  oversized.append(QByteArray(kPharmacyImageMaxBytes + 1 - picture.size(), '\0'));
  const struct {
    const char* name;
    QByteArray bytes;
    QString pharmacistId;
    PharmacyImageUploadFailure failure;
  } cases[] = {
      {"one byte over the limit", oversized, pharmacy.pharmacistId, PharmacyImageUploadFailure::TooLarge},
      {"an empty file", QByteArray(), pharmacy.pharmacistId, PharmacyImageUploadFailure::EmptyImage},
      {"no pharmacist", picture, QStringLiteral("  "), PharmacyImageUploadFailure::NoPharmacist},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PharmacyImageUpload upload = await(service.uploadPharmacyImage(c.bytes, c.pharmacistId));
    EXPECT_FALSE(upload.stored());
    EXPECT_EQ(upload.failure, c.failure);
  }
  // Checked once after the loop, so it covers all three refusals.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PharmacyImageTest, AnAnswerThatNamesNoUsableImageIsNotKept) {
  testing::CallableTestServer server;
  testing::TransportAimedAt aimed(server.baseUrl());
  const QByteArray picture = testing::jpegImage().bytes;
  // A path in the pharmacy's own folder, so that the rows using it can fail only for their
  // address.
  const std::string own = folder().toStdString() + "a.jpg";
  const struct {
    const char* name;
    int status;
    std::string body;
    PharmacyImageUploadFailure failure;
  } cases[] = {
      {"another pharmacy's folder", 200,
       R"({"result":{"path":"pharmacies/someone-else/a.jpg","url":"https://files.example/a.jpg"}})",
       PharmacyImageUploadFailure::UnexpectedAnswer},
      {"an address without a scheme", 200,
       R"({"result":{"path":")" + own + R"(","url":"/v0/b/bucket/o/a.jpg"}})",
       PharmacyImageUploadFailure::UnexpectedAnswer},
      {"no address", 200, R"({"result":{"path":")" + own + R"("}})",
       PharmacyImageUploadFailure::UnexpectedAnswer},
      {"a refusal", 400, R"({"error":{"status":"INVALID_ARGUMENT","message":"not an image"}})",
       PharmacyImageUploadFailure::CallFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.setScript({.status = c.status, .body = QByteArray::fromStdString(c.body)});
    const PharmacyImageUpload upload = await(service.uploadPharmacyImage(picture, pharmacy.pharmacistId));
    EXPECT_FALSE(upload.stored());
    EXPECT_EQ(upload.failure, c.failure);
    // An error is carried only when the call itself failed. The answers with status 200 are turned
    // down for their content, so there is none to pass on.
    EXPECT_EQ(static_cast<bool>(upload.error), c.failure == PharmacyImageUploadFailure::CallFailed);
  }

  // What was sent: the file's bytes in Base64, declared as JPEG.
  ASSERT_FALSE(server.requests().empty());
  // The first request serves as well as a later one, since every row uploads the same picture.
  const QJsonObject data =
      QJsonDocument::fromJson(server.requests().front().body).object().value("data").toObject();
  EXPECT_EQ(data.value("contentType").toString(), QStringLiteral("image/jpeg"));
  EXPECT_EQ(QByteArray::fromBase64(data.value("imageBase64").toString().toLatin1()), picture);
}

}  // namespace
}  // namespace vantor
