// Usage analytics: named events with parameters, and the screens the user sees. Nothing serves
// analytics on the desktop, so the program's sink refuses every report and each report is only
// printed; a test (or a future service) puts its own sink in place.
#pragma once

#include <QString>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

namespace vantor {

// A parameter's value: a text or a number.
using AnalyticsValue = std::variant<QString, qint64, double>;
// Parameters by name, in the order the caller gave them.
using AnalyticsParameters = std::vector<std::pair<QString, AnalyticsValue>>;

class AnalyticsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AnalyticsSink {
 public:
  virtual ~AnalyticsSink() = default;
  // Each throws when the report is not taken.
  virtual QCoro::Task<> logEvent(QString name, AnalyticsParameters parameters) = 0;
  virtual QCoro::Task<> logScreenView(QString screenName) = 0;
};

// The desktop's sink: nothing serves analytics here, so every report fails with AnalyticsError.
class DesktopAnalytics final : public AnalyticsSink {
 public:
  QCoro::Task<> logEvent(QString name, AnalyticsParameters parameters) override;
  QCoro::Task<> logScreenView(QString screenName) override;
};

// The process's sink: the desktop's, created on first use, unless one was put in its place.
AnalyticsSink& appAnalytics();
// Puts `sink` in place of the process's sink (it must outlive its use); nullptr puts the
// desktop's back.
void replaceAppAnalytics(AnalyticsSink* sink);

// Reports the event with its parameters and waits for it. Never fails: a failure is printed.
QCoro::Task<> logAppEvent(QString name, AnalyticsParameters parameters);

// Reports that the page route `routeName` became the current one. Routes without a name are not
// reported. Never fails: a failure is printed.
QCoro::Task<> reportScreenView(QString routeName);

}  // namespace vantor
