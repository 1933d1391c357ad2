// Links to prescription images: fetched from the backend, kept per user and order while they
// have more than 30 seconds left, dropped on request, and named by the order and image they
// were asked for.
#include <gtest/gtest.h>

#include <QDateTime>

#include <atomic>
#include <memory>
#include <string>

#include "callable_test_server.h"
#include "core/data/prescription_access.h"
#include "data_fixture.h"
#include "vantor/cloud/local_cloud.h"

namespace vantor {
namespace {

using testing::await;
using testing::DataServiceFixture;
using testing::qs;

class PrescriptionLinks : public DataServiceFixture {
 protected:
  PrescriptionLinks() {
    // The storage's clock signs the links: moving it makes every new link differ from the last.
    cloud.cloud().storage().SetClock([clock = serverSeconds] { return clock->load(); });
    cache.setClock([this] { return clientNow; });
  }

  // An order of Baghdad with a prescription image, and that image's path.
  std::pair<QString, QString> orderWithImage() {
    const std::string order = postRequest(testing::jpegImage().bytes.toStdString());
    return {qs(order), qs((*cloud.document("orders/" + order))["prescription_path"].get<std::string>())};
  }

  PrescriptionAccessLink link(const QString& orderId, const QString& path) {
    return await(getPrescriptionAccessUrl(device.services(), orderId, path));
  }

  std::shared_ptr<std::atomic<std::int64_t>> serverSeconds =
      std::make_shared<std::atomic<std::int64_t>>(QDateTime::currentSecsSinceEpoch());
  QDateTime clientNow = QDateTime::currentDateTime();
  PrescriptionAccessCache& cache = PrescriptionAccessCache::process();
};

TEST_F(PrescriptionLinks, ALinkIsReusedWhileMoreThanThirtySecondsAreLeft) {
  const auto [order, path] = orderWithImage();
  const PrescriptionAccessLink first = link(QStringLiteral(" %1 ").arg(order), path);
  EXPECT_FALSE(first.url.isEmpty());
  EXPECT_GT(first.expiresAt, clientNow);
  // The answer names what it was asked for, so that a caller can drop one that comes too late.
  EXPECT_TRUE(first.answers(order, path));
  EXPECT_FALSE(first.answers(QStringLiteral("another-order"), path));
  EXPECT_FALSE(first.answers(order, QStringLiteral("prescriptions/p/another.jpg")));

  *serverSeconds += 100;  // from now on the backend hands out a different link
  clientNow = first.expiresAt.addSecs(-31);
  EXPECT_EQ(link(order, path).url, first.url);

  clientNow = first.expiresAt.addSecs(-30);
  const PrescriptionAccessLink renewed = link(order, path);
  EXPECT_NE(renewed.url, first.url);
  EXPECT_EQ(cache.size(), 1);

  // A link is kept for the image it was asked for: another image of the order is fetched.
  *serverSeconds += 100;
  const PrescriptionAccessLink otherImage = link(order, QStringLiteral("prescriptions/p/replaced.jpg"));
  EXPECT_NE(otherImage.url, renewed.url);
  EXPECT_TRUE(otherImage.answers(order, QStringLiteral("prescriptions/p/replaced.jpg")));
}

TEST_F(PrescriptionLinks, EachPharmacistHasItsOwnLinksAndDropsOnlyItsOwn) {
  const auto [order, path] = orderWithImage();
  const QString firstKey = _prescriptionAccessCacheKey(pharmacy.pharmacistId, order);
  link(order, path);

  testing::TestDevice otherDevice(cloud);
  const auto other = signInOther(otherDevice);
  *serverSeconds += 100;
  const PrescriptionAccessLink theirs = await(getPrescriptionAccessUrl(otherDevice.services(), order, path));
  const QString otherKey = _prescriptionAccessCacheKey(other.pharmacistId, order);
  EXPECT_EQ(cache.size(), 2);

  _invalidatePrescriptionAccessUrl(device.services(), order);
  EXPECT_FALSE(cache.contains(firstKey));
  EXPECT_TRUE(cache.contains(otherKey));
  EXPECT_EQ(await(getPrescriptionAccessUrl(otherDevice.services(), order, path)).url, theirs.url);
}

TEST_F(PrescriptionLinks, AFailedRequestKeepsNothing) {
  // Blank identifiers are refused before any call.
  EXPECT_THROW(link(QStringLiteral("  "), {}), InvalidArgumentError);

  // An order of another governorate is not this pharmacy's to see.
  const QString elsewhere = qs(postRequest(testing::jpegImage().bytes.toStdString(), "البصرة"));
  try {
    link(elsewhere, {});
    ADD_FAILURE() << "the link was handed out";
  } catch (const VantorClientException& failure) {
    EXPECT_EQ(failure.code(), QStringLiteral("permission-denied"));
  }

  // An answer without a link.
  testing::CallableTestServer server(
      {.status = 200, .body = R"({"result":{"url":"  ","expiresAt":"2099-01-01T00:00:00Z"}})"});
  {
    testing::TransportAimedAt aimed(server.baseUrl());
    try {
      link(QStringLiteral("o1"), {});
      ADD_FAILURE() << "an empty link was handed out";
    } catch (const PlainError& failure) {
      EXPECT_EQ(failure.text(), QStringLiteral("لم يرجع الخادم رابطاً صالحاً لصورة الوصفة."));
    }
  }
  EXPECT_EQ(cache.size(), 0);
}

TEST(PrescriptionLinkExpiry, ComesFromTheAnswerOrIsTwoMinutes) {
  const QDateTime now = QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00Z"), Qt::ISODate);
  const QDateTime assumed = now.addSecs(120);
  const struct {
    const char* answer;
    QDateTime expected;
  } cases[] = {
      {R"({"url":"u","expiresAt":"2024-05-01T10:05:00.000Z"})", now.addSecs(300)},
      {R"({"url":"u","expiresAt":"2024-05-01T13:05:00+03:00"})", now.addSecs(300)},
      {R"({"url":"u"})", assumed},
      {R"({"url":"u","expiresAt":"soon"})", assumed},
      {R"({"url":"u","expiresAt":1714557900})", assumed},
      {R"({"url":"u","expiresAt":null})", assumed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const QDateTime expiry = prescriptionLinkExpiry(Json::parse(c.answer), now);
    EXPECT_EQ(expiry, c.expected);
    EXPECT_EQ(expiry.timeSpec(), Qt::LocalTime);
  }
}

TEST(PrescriptionAccessCacheTest, KeepsOnlyLinksThatCanStillBeHandedOut) {
  PrescriptionAccessCache cache;
  QDateTime now = QDateTime::currentDateTime();
  cache.setClock([&] { return now; });
  cache.store(QStringLiteral("u:long:view"), {QStringLiteral("l"), now.addSecs(600), {}});
  cache.store(QStringLiteral("u:short:view"), {QStringLiteral("s"), now.addSecs(60), {}});
  cache.store(QStringLiteral("u:spent:view"), {QStringLiteral("x"), now.addSecs(30), {}});
  EXPECT_EQ(cache.size(), 2);
  EXPECT_FALSE(cache.contains(QStringLiteral("u:spent:view")));
  EXPECT_FALSE(cache.usable(QStringLiteral("u:long:view"), QStringLiteral("another/path")));

  now = now.addSecs(31);  // "short" has 29 seconds left: it will not be handed out again
  EXPECT_FALSE(cache.usable(QStringLiteral("u:short:view"), {}));
  cache.store(QStringLiteral("u:next:view"), {QStringLiteral("n"), now.addSecs(600), {}});
  EXPECT_FALSE(cache.contains(QStringLiteral("u:short:view")));
  EXPECT_EQ(cache.size(), 2);
  EXPECT_EQ(cache.usable(QStringLiteral("u:long:view"), {})->url, QStringLiteral("l"));

  cache.reset();
  EXPECT_EQ(cache.size(), 0);
}

}  // namespace
}  // namespace vantor
