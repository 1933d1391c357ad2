// The prescription image of an order: its link is asked for the order shown and only shown for
// it, kept while it has more than 30 seconds left, renewed before the full-screen page opens,
// and replaced when the page finds it expired.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <memory>

#include "core/data/prescription_access.h"
#include "inline_prescription_image_toggle_state.h"
#include "prescription_full_image_state.h"
#include "test_cloud.h"
#include "ui/kit.h"
#include "vantor/cloud/local_cloud.h"
#include "vantor/cloud/tool.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::spinFor;
using testing::spinUntil;

class PrescriptionView : public ::testing::Test {
 protected:
  PrescriptionView() {
    cache.reset();
    // The storage signs links with its own clock: moving it makes every new link differ.
    cloud.cloud().storage().SetClock([clock = serverSeconds] { return clock->load(); });
    cache.setClock([this] { return clientNow; });
    pharmacy =
        cloud.registerPharmacy(device, {QStringLiteral("صيدلية النور"), QStringLiteral("07701234567")});
    device.signIn(pharmacy.customToken);
    device.makeCurrent();
    cloud::tool::NewPatient patient{"سارة أحمد", "07901234567", "بغداد", "الكرادة", "", 30, ""};
    patientId = cloud.tool().CreatePatient(patient);
  }
  ~PrescriptionView() override { cache.reset(); }

  struct Order {
    QString id;
    QString path;
  };
  Order orderWithImage() {
    cloud::tool::NewRequest request;
    request.patient_id = patientId;
    request.governorate = "بغداد";
    request.image = testing::jpegImage().bytes.toStdString();
    const std::string id = cloud.tool().PostRequest(request);
    return {
        QString::fromStdString(id),
        QString::fromStdString((*cloud.document("orders/" + id))["prescription_path"].get<std::string>())};
  }
  QString key(const Order& order) const {
    return _prescriptionAccessCacheKey(pharmacy.pharmacistId, order.id);
  }

  // A component as a card builds it.
  std::unique_ptr<InlinePrescriptionImageToggleState> toggle(const Order& order, bool initiallyShown) {
    auto state = std::make_unique<InlinePrescriptionImageToggleState>();
    state->setOrderId(order.id);
    state->setPrescriptionPath(order.path);
    state->setInitiallyShown(initiallyShown);
    state->attach(kit);
    return state;
  }
  void newServerLinks() { *serverSeconds += 100; }

  testing::TestCloud cloud;
  testing::TestDevice device{cloud};
  Kit kit{device.services()};
  testing::TestCloud::Pharmacy pharmacy;
  std::string patientId;
  PrescriptionAccessCache& cache = PrescriptionAccessCache::process();
  std::shared_ptr<std::atomic<std::int64_t>> serverSeconds =
      std::make_shared<std::atomic<std::int64_t>>(QDateTime::currentSecsSinceEpoch());
  QDateTime clientNow = QDateTime::currentDateTime();
};

TEST_F(PrescriptionView, ShownFromTheStartItLoadsAfterItsFirstFrameAndAMarkerWaitsForATap) {
  const Order order = orderWithImage();
  auto shown = toggle(order, true);
  EXPECT_TRUE(shown->shown());
  EXPECT_FALSE(shown->loading());  // the first frame shows the heading alone
  ASSERT_TRUE(spinUntil([&] { return shown->loading(); }));
  ASSERT_TRUE(spinUntil([&] { return !shown->imageUrl().isEmpty(); }));
  EXPECT_FALSE(shown->loading());
  EXPECT_FALSE(shown->failed());

  const Order other = orderWithImage();
  auto marker = toggle(other, false);
  spinFor(100ms);
  EXPECT_FALSE(marker->shown());
  EXPECT_FALSE(cache.contains(key(other)));  // nothing is fetched before the tap
  marker->show();
  ASSERT_TRUE(spinUntil([&] { return !marker->imageUrl().isEmpty(); }));

  // The same order and path again change nothing; a new initiallyShown alone neither.
  const QString url = marker->imageUrl();
  marker->setInitiallyShown(true);
  marker->setOrderId(other.id);
  spinFor(50ms);
  EXPECT_EQ(marker->imageUrl(), url);
  EXPECT_FALSE(marker->loading());
}

// The link of the first order is still on its way when the card shows another order: it must
// never be shown there.
TEST_F(PrescriptionView, ALinkThatArrivesForThePreviousOrderIsDropped) {
  const Order first = orderWithImage();
  const Order second = orderWithImage();
  // The second order's link is kept already, so that it answers at once while the first
  // order's request is still running.
  const QString secondLink = await(getPrescriptionAccessUrl(device.services(), second.id, second.path)).url;

  auto state = toggle(first, true);
  QStringList shownLinks;
  QObject::connect(state.get(), &InlinePrescriptionImageToggleState::changed,
                   [&] { shownLinks << state->imageUrl(); });
  ASSERT_TRUE(spinUntil([&] { return state->loading(); }));
  state->setOrderId(second.id);
  state->setPrescriptionPath(second.path);

  // Wait until the first order's answer has come back (it is kept for that order).
  ASSERT_TRUE(spinUntil([&] { return cache.contains(key(first)); }));
  ASSERT_TRUE(spinUntil([&] { return state->imageUrl() == secondLink; }));
  spinFor(100ms);
  const QString firstLink = cache.usable(key(first), first.path)->url;
  ASSERT_NE(firstLink, secondLink);
  EXPECT_FALSE(shownLinks.contains(firstLink)) << shownLinks.join(' ').toStdString();
  EXPECT_EQ(state->imageUrl(), secondLink);
  EXPECT_FALSE(state->loading());
}

TEST_F(PrescriptionView, TheFullImageReusesALinkWithMoreThanThirtySecondsLeft) {
  const Order order = orderWithImage();
  auto state = toggle(order, true);
  ASSERT_TRUE(spinUntil([&] { return !state->imageUrl().isEmpty(); }));
  const QString held = state->imageUrl();
  const QDateTime expiresAt = state->imageExpiresAt();
  QSignalSpy closed(state.get(), &InlinePrescriptionImageToggleState::fullImageClosed);
  kit.navigation()->replaceAll({QStringLiteral("home"), QUrl(QStringLiteral("qrc:/home.qml"))});

  const struct {
    int secondsLeft;
    bool renewed;
  } cases[] = {{31, false}, {30, true}};
  QString previous = held;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secondsLeft);
    newServerLinks();
    clientNow = expiresAt.addSecs(-c.secondsLeft);
    state->openFullImage();
    ASSERT_TRUE(spinUntil([&] { return kit.navigation()->depth() == 2; }));
    EXPECT_EQ(kit.navigation()->current(), QStringLiteral("PrescriptionFullImage"));
    const QVariantMap page = kit.navigation()->properties(1);
    EXPECT_EQ(page.value("orderId").toString(), order.id);
    EXPECT_EQ(page.value("imageUrl").toString() != previous, c.renewed);
    EXPECT_EQ(state->imageUrl(), page.value("imageUrl").toString());
    previous = state->imageUrl();

    // Closed by its back control: the link stays, the card is told.
    PrescriptionFullImageState fullPage;
    fullPage.setOrderId(page.value("orderId").toString());
    fullPage.setPrescriptionPath(page.value("prescriptionPath").toString());
    fullPage.setImageUrl(page.value("imageUrl").toString());
    fullPage.setExpiresAt(page.value("expiresAt").toDateTime());
    fullPage.attach(kit);
    EXPECT_FALSE(fullPage.refreshing());
    const int closings = closed.count();
    fullPage.back();
    ASSERT_TRUE(spinUntil([&] { return closed.count() == closings + 1; }));
    EXPECT_EQ(state->imageUrl(), previous);
  }
}

TEST_F(PrescriptionView, TheFullPageFetchesAFreshLinkWhenItsOwnHasRunOut) {
  const Order order = orderWithImage();
  auto state = toggle(order, true);
  ASSERT_TRUE(spinUntil([&] { return !state->imageUrl().isEmpty(); }));
  kit.navigation()->replaceAll({QStringLiteral("home"), QUrl(QStringLiteral("qrc:/home.qml"))});

  // The card could not renew its link (the backend was away) and opened the page with the one
  // it held, which has run out by now.
  const QString stale = state->imageUrl();
  newServerLinks();
  PrescriptionFullImageState page;
  page.setOrderId(order.id);
  page.setPrescriptionPath(order.path);
  page.setImageUrl(stale);
  page.setExpiresAt(clientNow.addSecs(-1));
  page.attach(kit);
  EXPECT_TRUE(page.refreshing());
  ASSERT_TRUE(spinUntil([&] { return !page.refreshing(); }));
  EXPECT_FALSE(page.failed());
  EXPECT_NE(page.imageUrl(), stale);
  const QString fresh = page.imageUrl();

  // The fresh link does not load either: one more try, then the close-and-refresh button.
  newServerLinks();
  page.imageFailed(static_cast<int>(Picture::Status::LinkExpired));
  ASSERT_TRUE(spinUntil([&] { return page.failed(); }));
  EXPECT_EQ(page.imageUrl(), fresh);  // a second fetch only after a closing
}

TEST_F(PrescriptionView, TheFreshLinkOfThePageReachesTheCardAndTheRefreshButtonDropsTheKeptOne) {
  const Order order = orderWithImage();
  auto state = toggle(order, true);
  ASSERT_TRUE(spinUntil([&] { return !state->imageUrl().isEmpty(); }));
  kit.navigation()->replaceAll({QStringLiteral("home"), QUrl(QStringLiteral("qrc:/home.qml"))});
  QSignalSpy closed(state.get(), &InlinePrescriptionImageToggleState::fullImageClosed);

  state->openFullImage();
  ASSERT_TRUE(spinUntil([&] { return kit.navigation()->depth() == 2; }));
  {
    PrescriptionFullImageState page;
    page.setOrderId(order.id);
    page.setPrescriptionPath(order.path);
    page.setImageUrl(state->imageUrl());
    page.attach(kit);
    newServerLinks();
    page.imageFailed(static_cast<int>(Picture::Status::LinkExpired));  // the storage refused the held link
    ASSERT_TRUE(spinUntil([&] { return !page.refreshing() && page.imageUrl() != state->imageUrl(); }));
    const QString fresh = page.imageUrl();
    page.back();
    ASSERT_TRUE(spinUntil([&] { return closed.count() == 1; }));
    EXPECT_EQ(state->imageUrl(), fresh);
  }

  state->openFullImage();
  ASSERT_TRUE(spinUntil([&] { return kit.navigation()->depth() == 2; }));
  {
    PrescriptionFullImageState page;
    page.setOrderId(order.id);
    page.setPrescriptionPath(order.path);
    page.setImageUrl(state->imageUrl());
    page.attach(kit);
    page.closeAndRefresh();
    EXPECT_FALSE(cache.contains(key(order)));
    ASSERT_TRUE(spinUntil([&] { return closed.count() == 2; }));
    // The card shows its heading alone until it is built again.
    EXPECT_TRUE(state->imageUrl().isEmpty());
    EXPECT_FALSE(state->failed());
    EXPECT_TRUE(state->shown());
  }
}

TEST_F(PrescriptionView, TheFullPageTellsAStorageThatDidNotAnswerFromAPictureThatCannotBeShown) {
  const Order order = orderWithImage();
  auto state = toggle(order, true);
  ASSERT_TRUE(spinUntil([&] { return !state->imageUrl().isEmpty(); }));
  kit.navigation()->replaceAll({QStringLiteral("home"), QUrl(QStringLiteral("qrc:/home.qml"))});
  PrescriptionFullImageState page;
  page.setOrderId(order.id);
  page.setPrescriptionPath(order.path);
  page.setImageUrl(state->imageUrl());
  page.attach(kit);
  const QString held = page.imageUrl();

  // No answer: offered again, and trying again fetches a fresh link.
  page.imageFailed(static_cast<int>(Picture::Status::Unreachable));
  EXPECT_TRUE(page.unreachable());
  EXPECT_FALSE(page.refreshing());
  EXPECT_FALSE(page.failed());
  newServerLinks();
  page.retry();
  EXPECT_FALSE(page.unreachable());
  ASSERT_TRUE(spinUntil([&] { return !page.refreshing(); }));
  EXPECT_NE(page.imageUrl(), held);
  EXPECT_FALSE(page.failed());

  // Not a picture: said so, and no link is asked for (another would bring the same bytes).
  const QString fresh = page.imageUrl();
  page.imageFailed(static_cast<int>(Picture::Status::CannotShow));
  EXPECT_TRUE(page.cannotShow());
  EXPECT_FALSE(page.refreshing());
  EXPECT_FALSE(page.failed());
  EXPECT_EQ(page.imageUrl(), fresh);
}

TEST_F(PrescriptionView, AFailedRequestShowsTheRetryButtonWhichAsksForANewLink) {
  // Another governorate's order is not this pharmacy's to see.
  cloud::tool::NewRequest request;
  request.patient_id = patientId;
  request.governorate = "البصرة";
  request.image = testing::jpegImage().bytes.toStdString();
  const Order elsewhere{QString::fromStdString(cloud.tool().PostRequest(request)), QStringLiteral("x")};
  auto refused = toggle(elsewhere, true);
  ASSERT_TRUE(spinUntil([&] { return refused->failed(); }));
  EXPECT_TRUE(refused->imageUrl().isEmpty());
  EXPECT_FALSE(refused->loading());

  // The retry asks anew even when the kept link has time left.
  const Order order = orderWithImage();
  auto state = toggle(order, true);
  ASSERT_TRUE(spinUntil([&] { return !state->imageUrl().isEmpty(); }));
  const QString first = state->imageUrl();
  newServerLinks();
  state->retryImage();
  ASSERT_TRUE(spinUntil([&] { return !state->imageUrl().isEmpty() && state->imageUrl() != first; }));
  EXPECT_FALSE(state->failed());
}

}  // namespace
}  // namespace vantor
