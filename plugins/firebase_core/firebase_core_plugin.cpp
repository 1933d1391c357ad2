// Registration of the backend core plug-in.
#include "plugin_registrant.h"
#include "vantor/backend/async.h"
#include "vantor/backend/backend_error.h"
#include "vantor/backend/core.h"
#include "vantor/plugin_registrar.h"

namespace vantor::backend {
namespace {

// Keeps the default app's options in memory; app_ stays empty until the first initializeApp()
// call.
class FirebaseCore final : public FirebaseCoreApi {
 public:
  QFuture<void> initializeApp(const FirebaseOptions& options) override {
    QPromise<void> promise;
    promise.start();
    // Only these three fields decide a conflict. A second call that differs just in projectId
    // succeeds, and the options of the first call stay in force.
    if (app_ && (app_->apiKey != options.apiKey || app_->databaseURL != options.databaseURL ||
                 app_->storageBucket != options.storageBucket)) {
      promise.setException(std::make_exception_ptr(BackendError(
          "firebase_core", "duplicate-app", "a default app with other options exists already")));
    } else if (!app_) {
      app_ = options;
    }
    // Finishing is needed on both paths: a QPromise destroyed unfinished cancels its future, and
    // callers would see neither success nor the error.
    promise.finish();
    return promise.future();
  }
  std::optional<FirebaseOptions> defaultApp() const override { return app_; }

 private:
  std::optional<FirebaseOptions> app_;
};

}  // namespace
}  // namespace vantor::backend

extern "C" void FirebaseCorePluginRegisterWithRegistrar(VantorPluginRegistrarRef registrar) {
  vantor::engine::publish<vantor::backend::FirebaseCoreApi>(registrar, new vantor::backend::FirebaseCore());
}
