// Work that blocks (network, secret store) runs on a worker thread; its result is handed over on
// the UI thread, so whoever awaits the future resumes there.
#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "vantor/plugin_registrar.h"

namespace vantor::backend {

// Hands tasks to the UI thread. Copies share one state: once the plug-in shuts it down (when the
// engine goes), tasks that workers finish later are dropped instead of reaching a dead engine.
class UiThread {
 public:
  using Poster = std::function<void(std::function<void()>)>;

  explicit UiThread(VantorPluginRegistrarRef registrar);
  // For tests: any poster that runs tasks on the thread that owns the event loop.
  explicit UiThread(Poster poster);

  void post(std::function<void()> task) const;
  void shutdown() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

QThreadPool& backendWorkers();

template <typename T>
QFuture<T> runAsync(const UiThread& ui, std::function<T()> work) {
  auto promise = std::make_shared<QPromise<T>>();
  QFuture<T> future = promise->future();
  promise->start();
  backendWorkers().start([ui, promise, work = std::move(work)]() mutable {
    std::exception_ptr failure;
    std::shared_ptr<T> value;
    try {
      if constexpr (std::is_void_v<T>) {
        work();
      } else {
        value = std::make_shared<T>(work());
      }
    } catch (...) {
      failure = std::current_exception();
    }
    ui.post([promise, failure, value] {
      if (failure) {
        promise->setException(failure);
      } else if constexpr (!std::is_void_v<T>) {
        promise->addResult(std::move(*value));
      }
      promise->finish();
    });
  });
  return future;
}

}  // namespace vantor::backend
