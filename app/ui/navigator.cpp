#include "ui/navigator.h"

#include <qcoro/qcorofuture.h>

namespace vantor {

Navigator::Navigator(QObject* parent) : QObject(parent) {}

Navigator::~Navigator() {
  for (Entry& entry : stack_) settle(entry, QVariant());
}

void Navigator::settle(Entry& entry, const QVariant& result) {
  if (!entry.result) return;
  entry.result->addResult(result);
  entry.result->finish();
  entry.result.reset();
}

QCoro::Task<QVariant> Navigator::push(Route route, QVariantMap properties) {
  auto result = std::make_shared<QPromise<QVariant>>();
  result->start();
  QFuture<QVariant> popped = result->future();
  const QString name = route.name;
  const QUrl page = route.page;
  stack_.push_back({std::move(route), properties, result});
  emit pushRequested(page, properties);
  emit changed();
  emit routeShown(name);
  co_return co_await popped;
}

void Navigator::open(Route route, QVariantMap properties) { push(std::move(route), std::move(properties)); }

void Navigator::pop(const QVariant& result) {
  if (stack_.size() <= 1) return;
  Entry top = std::move(stack_.back());
  stack_.pop_back();
  emit popRequested();
  emit changed();
  emit routeShown(current());
  settle(top, result);
}

void Navigator::replaceAll(Route route, QVariantMap properties, bool fadeIn) {
  std::vector<Entry> gone = std::move(stack_);
  stack_.clear();
  const QString name = route.name;
  const QUrl page = route.page;
  stack_.push_back({std::move(route), properties, nullptr});
  emit replaceAllRequested(page, properties, fadeIn);
  emit changed();
  emit routeShown(name);
  for (Entry& entry : gone) settle(entry, QVariant());
}

QStringList Navigator::routeNames() const {
  QStringList names;
  for (const Entry& entry : stack_) names << entry.route.name;
  return names;
}

}  // namespace vantor
