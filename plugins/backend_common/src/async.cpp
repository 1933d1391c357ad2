/*
 * Hands tasks to the UI thread through a poster that copies of UiThread share until shutdown()
 * drops it, and gives blocking work a pool of four threads.
 */
#include "vantor/backend/async.h"

namespace vantor::backend {

struct UiThread::State {
  std::mutex mutex;
  Poster poster;
};

UiThread::UiThread(Poster poster) : state_(std::make_shared<State>()) { state_->poster = std::move(poster); }

void UiThread::post(std::function<void()> task) const {
  // The poster runs under the lock, so no call to it is under way once shutdown() returns.
  std::lock_guard lock(state_->mutex);
  if (state_->poster) state_->poster(std::move(task));
}

void UiThread::shutdown() const {
  std::lock_guard lock(state_->mutex);
  state_->poster = nullptr;
}

UiThread::UiThread(VantorPluginRegistrarRef registrar)
    : UiThread([registrar](std::function<void()> task) {
        vantor::engine::postTask(registrar, std::move(task));
      }) {}

QThreadPool& backendWorkers() {
  // Never deleted: QThreadPool's destructor would wait at exit for running tasks.
  static QThreadPool* pool = [] {
    auto* created = new QThreadPool();
    created->setMaxThreadCount(4);
    created->setExpiryTimeout(30000);
    return created;
  }();
  return *pool;
}

}  // namespace vantor::backend
