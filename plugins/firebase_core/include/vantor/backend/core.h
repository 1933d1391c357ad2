// The backend core plug-in: the default app of the backend project, initialised once with the
// project's options.
#pragma once

#include <QFuture>
#include <QString>
#include <optional>

namespace vantor::backend {

struct FirebaseOptions {
  QString apiKey;
  QString appId;
  QString messagingSenderId;
  QString projectId;
  QString authDomain;
  QString databaseURL;
  QString storageBucket;
  QString measurementId;
  friend bool operator==(const FirebaseOptions&, const FirebaseOptions&) = default;
};

class FirebaseCoreApi {
 public:
  static constexpr const char* kInterfaceId = "vantor.backend.FirebaseCore/1";
  virtual ~FirebaseCoreApi() = default;

  // Creates the default app, or reuses the one that exists when its API key, database URL and
  // storage bucket are the same; fails with "duplicate-app" otherwise.
  virtual QFuture<void> initializeApp(const FirebaseOptions& options) = 0;
  virtual std::optional<FirebaseOptions> defaultApp() const = 0;
};

}  // namespace vantor::backend
