#include "ui/dialogs.h"

#include <qcoro/qcorofuture.h>

namespace vantor {

Dialogs::Dialogs(QObject* parent) : QObject(parent) {}

Dialogs::~Dialogs() {
  for (auto& [id, promise] : promises_) {
    promise->addResult(QVariant());
    promise->finish();
  }
}

QUrl Dialogs::confirmDialog() { return QUrl(QStringLiteral("qrc:/Vantor/Ui/qml/ConfirmDialog.qml")); }

QCoro::Task<QVariant> Dialogs::open(QObject* owner, QUrl component, QVariantMap properties) {
  const int id = nextId_++;
  auto promise = std::make_shared<QPromise<QVariant>>();
  promise->start();
  QFuture<QVariant> answered = promise->future();
  promises_[id] = promise;
  open_[id] = {id, component, properties};
  if (owner) {
    connect(owner, &QObject::destroyed, this, [this, id] { finish(id, QVariant()); });
  }
  emit opened(id, component, properties);
  co_return co_await answered;
}

QCoro::Task<bool> Dialogs::confirm(QObject* owner, QVariantMap properties) {
  const QVariant answer = co_await open(owner, confirmDialog(), std::move(properties));
  co_return answer.toBool();
}

void Dialogs::answer(int id, const QVariant& value) { finish(id, value); }

void Dialogs::closeAll() {
  std::vector<int> ids;
  for (const auto& [id, request] : open_) ids.push_back(id);
  for (int id : ids) finish(id, QVariant());
}

const Dialogs::Open* Dialogs::top() const { return open_.empty() ? nullptr : &open_.rbegin()->second; }

void Dialogs::finish(int id, const QVariant& value) {
  const auto found = promises_.find(id);
  if (found == promises_.end()) return;
  const auto promise = found->second;
  promises_.erase(found);
  open_.erase(id);
  emit closed(id);
  promise->addResult(value);
  promise->finish();
}

}  // namespace vantor
