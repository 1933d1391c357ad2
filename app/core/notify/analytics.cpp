#include "core/notify/analytics.h"

#include "core/functions/failures.h"

#include <QDebug>
#include <exception>

namespace vantor {
namespace {

AnalyticsSink* replacement = nullptr;

void printFailure(std::exception_ptr failure) {
  qWarning().noquote() << QStringLiteral("تعذر تسجيل حدث Analytics: ") + failureText(failure);
}

}  // namespace

QCoro::Task<> DesktopAnalytics::logEvent(QString name, AnalyticsParameters /*parameters*/) {
  throw AnalyticsError(("no analytics service on this desktop to take the event " + name).toStdString());
  co_return;
}

QCoro::Task<> DesktopAnalytics::logScreenView(QString screenName) {
  throw AnalyticsError(
      ("no analytics service on this desktop to take the screen view " + screenName).toStdString());
  co_return;
}

AnalyticsSink& appAnalytics() {
  if (replacement) return *replacement;
  static DesktopAnalytics desktop;
  return desktop;
}

void replaceAppAnalytics(AnalyticsSink* sink) { replacement = sink; }

QCoro::Task<> logAppEvent(QString name, AnalyticsParameters parameters) {
  std::exception_ptr failure;
  try {
    co_await appAnalytics().logEvent(std::move(name), std::move(parameters));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) printFailure(failure);
}

QCoro::Task<> reportScreenView(QString routeName) {
  if (routeName.isEmpty()) co_return;
  std::exception_ptr failure;
  try {
    co_await appAnalytics().logScreenView(std::move(routeName));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) printFailure(failure);
}

}  // namespace vantor
