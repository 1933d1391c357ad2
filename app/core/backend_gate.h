// The module's backend calls wait for the backend that the program starts beside its window (the
// local cloud it serves itself when nothing answers): until the host says that start is over,
// every call to the document database, sign-in, file storage and the functions is held, and
// made, in the order of the calls, once it is. The start's outcome does not matter here: a
// backend that did not come up fails the calls as unreachable, as when none was ever started.
#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <functional>
#include <memory>
#include <vector>

namespace vantor::firestore {
class Firestore;
}
namespace vantor::backend {
class FirebaseAuthApi;
class FirebaseStorageApi;
}  // namespace vantor::backend

namespace vantor {

class BackendGate : public QObject {
  Q_OBJECT

 public:
  // Opens when `backendReady` finishes (or is cancelled). Held calls are dropped instead of made
  // when `alive` is gone by then: the module they came from has ended.
  BackendGate(QFuture<void> backendReady, QPointer<QObject> alive, QObject* parent = nullptr);

  bool isOpen() const { return open_; }

  // The future of `call()`, made now when the gate is open, else once it opens. Its result or
  // failure is the call's; it is cancelled when the call is dropped.
  template <typename T>
  QFuture<T> after(std::function<QFuture<T>()> call);

  // Finishes once the gate is open.
  QFuture<void> opened() {
    return after<void>([] { return QtFuture::makeReadyFuture(); });
  }

  // Runs `call` now when the gate is open, else once it opens; `drop` instead when the call is
  // dropped.
  void whenOpen(std::function<void()> call, std::function<void()> drop = {});

 private:
  void open();

  bool open_ = false;
  QPointer<QObject> alive_;
  QFutureWatcher<void> watcher_;
  std::vector<std::pair<std::function<void()>, std::function<void()>>> held_;
};

// The plug-ins behind a gate. Each keeps a reference to the plug-in and the gate it was given,
// which must outlive it. What stays on this device (the cached user, the token at hand,
// signing out here, listeners of sign-in changes) passes straight through.
std::unique_ptr<firestore::Firestore> gatedDatabase(firestore::Firestore& database, BackendGate& gate);
std::unique_ptr<backend::FirebaseAuthApi> gatedAuth(backend::FirebaseAuthApi& auth, BackendGate& gate);
std::unique_ptr<backend::FirebaseStorageApi> gatedStorage(backend::FirebaseStorageApi& storage,
                                                          BackendGate& gate);

template <typename T>
QFuture<T> BackendGate::after(std::function<QFuture<T>()> call) {
  if (open_) return call();
  auto promise = std::make_shared<QPromise<T>>();
  promise->start();
  QFuture<T> result = promise->future();
  whenOpen(
      [promise, call = std::move(call)] {
        QFuture<T> inner;
        try {
          inner = call();
        } catch (...) {
          promise->setException(std::current_exception());
          promise->finish();
          return;
        }
        inner.then([promise](QFuture<T> done) {
          try {
            done.waitForFinished();  // rethrows the call's failure
          } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
            return;
          }
          if (done.isCanceled() && done.resultCount() == 0) {
            promise->future().cancel();
          } else if constexpr (!std::is_void_v<T>) {
            promise->addResult(done.result());
          }
          promise->finish();
        });
      },
      [promise] {
        promise->future().cancel();
        promise->finish();
      });
  return result;
}

}  // namespace vantor
