// Analytics reports: on the desktop they fail and are only printed; a sink put in place sees
// each event with its parameters, and the screen views of named routes.
#include <gtest/gtest.h>

#include "core/notify/analytics.h"
#include "printed_warnings.h"
#include "test_cloud.h"

namespace vantor {
namespace {

using testing::PrintedWarnings;

// Checks that analytics reports never disturb their caller, whether or not a sink is there to take
// them. logAppEvent and reportScreenView pass to whichever sink replaceAppAnalytics last put in
// place, and a failure becomes a printed warning with this prefix. The sink is shared by the whole
// process, so a test installs its own through a guard that takes it out again.
const QString kPrefix = QStringLiteral("تعذر تسجيل حدث Analytics: ");

class RecordingSink final : public AnalyticsSink {
 public:
  QCoro::Task<> logEvent(QString name, AnalyticsParameters parameters) override {
    // Thrown inside a coroutine, so the error reaches whoever awaits the task, not the code that
    // creates it.
    if (fail) throw AnalyticsError("the service is away");
    events.emplace_back(std::move(name), std::move(parameters));
    // Without a co_ keyword this would be an ordinary function that returns no task.
    co_return;
  }
  QCoro::Task<> logScreenView(QString screenName) override {
    if (fail) throw AnalyticsError("the service is away");
    screens.push_back(std::move(screenName));
    co_return;
  }
  bool fail = false;
  std::vector<std::pair<QString, AnalyticsParameters>> events;
  std::vector<QString> screens;
};

// Puts a sink in place for a test.
class SinkInPlace {
 public:
  // Only the address is handed over, so the sink must be declared before this guard and outlive
  // it.
  explicit SinkInPlace(AnalyticsSink& sink) { replaceAppAnalytics(&sink); }
  ~SinkInPlace() { replaceAppAnalytics(nullptr); }
};

TEST(Analytics, OnTheDesktopEveryReportIsPrintedAndNothingFails) {
  PrintedWarnings printed;
  testing::await(
      logAppEvent(QStringLiteral("pharmacy_response_sent"),
                  {{QStringLiteral("response_priority"), 1}, {QStringLiteral("delivery_available"), 0}}));
  testing::await(reportScreenView(QStringLiteral("PharmacistHomeScreen")));
  // One warning for the event and one for the screen view; both carry the same prefix.
  ASSERT_EQ(printed.startingWith(kPrefix), 2) << printed.all();
  EXPECT_TRUE(printed.lines()[0].contains(QStringLiteral("pharmacy_response_sent")));
}

TEST(Analytics, ASinkSeesTheEventsAndTheNamedScreens) {
  RecordingSink sink;
  SinkInPlace inPlace(sink);
  PrintedWarnings printed;
  testing::await(
      logAppEvent(QStringLiteral("pharmacy_response_sent"),
                  {{QStringLiteral("response_priority"), 2}, {QStringLiteral("delivery_available"), 1}}));
  testing::await(reportScreenView(QStringLiteral("PendingOrdersScreen")));
  testing::await(reportScreenView(QString()));  // a route without a name is not reported

  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].first, QStringLiteral("pharmacy_response_sent"));
  // The plain ints given above are expected back as 64-bit values.
  const AnalyticsParameters expected{{QStringLiteral("response_priority"), qint64(2)},
                                     {QStringLiteral("delivery_available"), qint64(1)}};
  EXPECT_EQ(sink.events[0].second, expected);
  EXPECT_EQ(sink.screens, std::vector<QString>{QStringLiteral("PendingOrdersScreen")});
  EXPECT_TRUE(printed.lines().isEmpty()) << printed.all();

  // From here both sink methods throw, and the awaits below still return normally. Nothing was
  // printed before, so the count of two belongs to these calls.
  sink.fail = true;
  testing::await(logAppEvent(QStringLiteral("pharmacy_response_sent"), {}));
  testing::await(reportScreenView(QStringLiteral("PendingOrdersScreen")));
  EXPECT_EQ(printed.startingWith(kPrefix + QStringLiteral("the service is away")), 2) << printed.all();
}

}  // namespace
}  // namespace vantor
