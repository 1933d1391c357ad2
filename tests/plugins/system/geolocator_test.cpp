#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QNmeaPositionInfoSource>
#include <QTimer>

#include <gtest/gtest.h>

#include "future_wait.h"
#include "qt_geolocator.h"

using namespace vantor::geolocator;
using namespace std::chrono_literals;

namespace {

// A position source that behaves as the test says: answers, refuses, or stays silent.
class FakeSource : public QGeoPositionInfoSource {
 public:
  enum class Behaviour { Answer, Refuse, Fail, Silent, Off };

  FakeSource(Behaviour behaviour, QObject* parent) : QGeoPositionInfoSource(parent), behaviour_(behaviour) {}

  int requests = 0;

  QGeoPositionInfo lastKnownPosition(bool) const override { return {}; }
  PositioningMethods supportedPositioningMethods() const override {
    return behaviour_ == Behaviour::Off ? NoPositioningMethods : SatellitePositioningMethods;
  }
  int minimumUpdateInterval() const override { return 0; }
  Error error() const override { return error_; }
  void startUpdates() override {}
  void stopUpdates() override {}
  void requestUpdate(int) override {
    ++requests;
    QTimer::singleShot(5, this, [this] {
      switch (behaviour_) {
        case Behaviour::Answer: {
          QGeoPositionInfo info(QGeoCoordinate(33.3152, 44.3661, 34.0), QDateTime::currentDateTimeUtc());
          info.setAttribute(QGeoPositionInfo::HorizontalAccuracy, 12.5);
          emit positionUpdated(info);
          break;
        }
        case Behaviour::Refuse:
          error_ = AccessError;
          emit errorOccurred(AccessError);
          break;
        case Behaviour::Fail:
          error_ = ClosedError;
          emit errorOccurred(ClosedError);
          break;
        case Behaviour::Silent:
        case Behaviour::Off:
          break;
      }
    });
  }

 private:
  Behaviour behaviour_;
  Error error_ = NoError;
};

struct Harness {
  explicit Harness(std::optional<FakeSource::Behaviour> behaviour, std::chrono::milliseconds timeout = 5s) {
    GeolocatorOptions options;
    options.timeout = timeout;
    options.createSource = [this, behaviour](QObject* parent) -> QGeoPositionInfoSource* {
      if (!behaviour) return nullptr;
      source = new FakeSource(*behaviour, parent);
      return source;
    };
    geolocator = std::make_unique<QtGeolocator>(options);
  }

  template <typename T>
  T answer(QFuture<T> future) {
    EXPECT_TRUE(waitFor(future));
    return future.result();
  }

  FakeSource* source = nullptr;
  std::unique_ptr<QtGeolocator> geolocator;
};

GeolocatorError::Code failureCode(QFuture<Position> future) {
  EXPECT_TRUE(waitFor(future)) << "the position request must end";
  auto failure = failureOf<GeolocatorError>(future);
  return failure ? failure->code() : GeolocatorError::Code(-1);
}

TEST(Geolocator, WithoutAPositionSourceEveryAnswerIsImmediateAndClear) {
  Harness h(std::nullopt);
  EXPECT_FALSE(h.answer(h.geolocator->isLocationServiceEnabled()));
  EXPECT_EQ(h.answer(h.geolocator->checkPermission()), LocationPermission::UnableToDetermine);
  EXPECT_EQ(h.answer(h.geolocator->requestPermission()), LocationPermission::UnableToDetermine);
  auto position = h.geolocator->getCurrentPosition();
  EXPECT_TRUE(position.isFinished()) << "no source means no wait";
  EXPECT_EQ(failureCode(position), GeolocatorError::Code::NoPositionSource);
}

TEST(Geolocator, AServiceThatIsOffIsReportedAtOnceWithoutAsking) {
  Harness h(FakeSource::Behaviour::Off);
  EXPECT_FALSE(h.answer(h.geolocator->isLocationServiceEnabled()));
  EXPECT_EQ(h.answer(h.geolocator->requestPermission()), LocationPermission::Denied);
  auto position = h.geolocator->getCurrentPosition();
  EXPECT_TRUE(position.isFinished()) << "a service that is off must not be waited for";
  EXPECT_EQ(failureCode(position), GeolocatorError::Code::ServiceDisabled);
  EXPECT_EQ(h.source->requests, 0);
}

TEST(Geolocator, ASilentSourceEndsInATimeoutNotAHang) {
  Harness h(FakeSource::Behaviour::Silent, 150ms);
  EXPECT_EQ(failureCode(h.geolocator->getCurrentPosition()), GeolocatorError::Code::Timeout);
  // The permission stays unknown: nothing was granted or refused.
  EXPECT_EQ(h.answer(h.geolocator->requestPermission()), LocationPermission::Denied);
}

TEST(Geolocator, APositionIsAnsweredWithItsAccuracyAndGrantsThePermission) {
  Harness h(FakeSource::Behaviour::Answer);
  EXPECT_TRUE(h.answer(h.geolocator->isLocationServiceEnabled()));
  EXPECT_EQ(h.answer(h.geolocator->checkPermission()), LocationPermission::Denied);
  EXPECT_EQ(h.answer(h.geolocator->requestPermission()), LocationPermission::WhileInUse);
  EXPECT_EQ(h.answer(h.geolocator->checkPermission()), LocationPermission::WhileInUse);
  const Position position = h.answer(h.geolocator->getCurrentPosition());
  EXPECT_DOUBLE_EQ(position.latitude, 33.3152);
  EXPECT_DOUBLE_EQ(position.longitude, 44.3661);
  EXPECT_DOUBLE_EQ(position.altitude, 34.0);
  EXPECT_DOUBLE_EQ(position.accuracy, 12.5);
  EXPECT_EQ(position.timestamp.timeSpec(), Qt::UTC);
}

TEST(Geolocator, ARefusalIsDeniedForEverAndFailsThePositionRequest) {
  Harness h(FakeSource::Behaviour::Refuse);
  EXPECT_EQ(h.answer(h.geolocator->requestPermission()), LocationPermission::DeniedForever);
  EXPECT_EQ(h.answer(h.geolocator->checkPermission()), LocationPermission::DeniedForever);
  // Asking again does not nag the service: the refusal stands.
  const int asked = h.source->requests;
  EXPECT_EQ(h.answer(h.geolocator->requestPermission()), LocationPermission::DeniedForever);
  EXPECT_EQ(h.source->requests, asked);
  EXPECT_EQ(failureCode(h.geolocator->getCurrentPosition()), GeolocatorError::Code::PermissionDenied);
}

TEST(Geolocator, AFailingSourceReportsThePositionUnavailable) {
  Harness h(FakeSource::Behaviour::Fail);
  EXPECT_EQ(failureCode(h.geolocator->getCurrentPosition()), GeolocatorError::Code::PositionUnavailable);
}

TEST(Geolocator, RequestsMadeTogetherShareOneFix) {
  Harness h(FakeSource::Behaviour::Answer);
  auto first = h.geolocator->getCurrentPosition();
  auto second = h.geolocator->getCurrentPosition();
  ASSERT_TRUE(waitFor(first));
  ASSERT_TRUE(waitFor(second));
  EXPECT_EQ(first.result().latitude, second.result().latitude);
  EXPECT_EQ(h.source->requests, 1);
}

TEST(Geolocator, APositionJustObtainedAnswersTheNextRequestWithoutAskingAgain) {
  Harness h(FakeSource::Behaviour::Answer);
  // The permission request obtains a position; the position request right after it takes that.
  EXPECT_EQ(h.answer(h.geolocator->requestPermission()), LocationPermission::WhileInUse);
  auto next = h.geolocator->getCurrentPosition();
  EXPECT_TRUE(next.isFinished());
  EXPECT_DOUBLE_EQ(h.answer(next).latitude, 33.3152);
  EXPECT_EQ(h.source->requests, 1);
}

TEST(Geolocator, AnOlderPositionIsAskedForAgain) {
  GeolocatorOptions options;
  options.recentFix = 50ms;
  FakeSource* source = nullptr;
  options.createSource = [&source](QObject* parent) {
    source = new FakeSource(FakeSource::Behaviour::Answer, parent);
    return source;
  };
  QtGeolocator geolocator(options);
  ASSERT_TRUE(waitFor(geolocator.getCurrentPosition()));
  QTimer pause;
  pause.setSingleShot(true);
  pause.start(80);
  while (pause.isActive()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  auto later = geolocator.getCurrentPosition();
  EXPECT_FALSE(later.isFinished());
  ASSERT_TRUE(waitFor(later));
  EXPECT_EQ(source->requests, 2);
}

// NMEA sentences as a GPS receiver sends them, with their checksums.
QByteArray sentence(const QByteArray& body) {
  char sum = 0;
  for (char c : body) sum ^= c;
  return "$" + body + "*" + QByteArray::number(uchar(sum), 16).rightJustified(2, '0').toUpper() + "\r\n";
}

TEST(Geolocator, ReadsAPositionThroughQtPositioning) {
  QBuffer nmea;
  nmea.setData(sentence("GPGGA,123519.00,3318.912,N,04421.966,E,1,08,0.9,34.0,M,0.0,M,,") +
               sentence("GPRMC,123519.00,A,3318.912,N,04421.966,E,0.0,0.0,171226,,,A") +
               sentence("GPRMC,123520.00,A,3318.912,N,04421.966,E,0.0,0.0,171226,,,A"));
  ASSERT_TRUE(nmea.open(QIODevice::ReadOnly));
  GeolocatorOptions options;
  options.timeout = 10s;
  options.createSource = [&nmea](QObject* parent) {
    auto* source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode, parent);
    source->setDevice(&nmea);
    return source;
  };
  QtGeolocator geolocator(options);
  auto future = geolocator.getCurrentPosition();
  ASSERT_TRUE(waitFor(future));
  const Position position = future.result();
  EXPECT_NEAR(position.latitude, 33.3152, 1e-4);
  EXPECT_NEAR(position.longitude, 44.36610, 1e-4);
  EXPECT_EQ(position.timestamp, QDateTime(QDate(2026, 12, 17), QTime(12, 35, 19), Qt::UTC));
}

TEST(Geolocator, TheSystemsDefaultSourceAnswersOrFailsWithinTheLimit) {
  // Whatever this machine offers (GeoClue or nothing), a request ends.
  GeolocatorOptions options;
  options.timeout = 500ms;
  QtGeolocator geolocator(options);
  auto future = geolocator.getCurrentPosition();
  ASSERT_TRUE(waitFor(future, 10000)) << "the request outlived its time limit";
  try {
    const Position position = future.result();
    EXPECT_TRUE(position.timestamp.isValid());
  } catch (const GeolocatorError& error) {
    EXPECT_FALSE(std::string(error.what()).empty());
  }
}

// The module awaits these futures in coroutines: answers and failures must both come through
// co_await, in the order a caller asks (service, permission, position).
QCoro::Task<std::optional<Position>> positionOrNone(Geolocator& geolocator) {
  if (!co_await geolocator.isLocationServiceEnabled()) co_return std::nullopt;
  LocationPermission permission = co_await geolocator.checkPermission();
  if (permission == LocationPermission::Denied) permission = co_await geolocator.requestPermission();
  if (permission == LocationPermission::Denied || permission == LocationPermission::DeniedForever) {
    co_return std::nullopt;
  }
  try {
    co_return co_await geolocator.getCurrentPosition();
  } catch (const GeolocatorError&) {
    co_return std::nullopt;
  }
}

TEST(Geolocator, AwaitedInACoroutineEveryOutcomeArrives) {
  struct Case {
    std::optional<FakeSource::Behaviour> behaviour;
    bool position;
  };
  const Case cases[] = {{FakeSource::Behaviour::Answer, true},  {FakeSource::Behaviour::Off, false},
                        {FakeSource::Behaviour::Refuse, false}, {FakeSource::Behaviour::Fail, false},
                        {FakeSource::Behaviour::Silent, false}, {std::nullopt, false}};
  for (const Case& c : cases) {
    Harness h(c.behaviour, 150ms);
    const std::optional<Position> position = QCoro::waitFor(positionOrNone(*h.geolocator));
    EXPECT_EQ(position.has_value(), c.position) << "behaviour " << (c.behaviour ? int(*c.behaviour) : -1);
    if (position) {
      EXPECT_DOUBLE_EQ(position->latitude, 33.3152);
    }
  }
}

}  // namespace
