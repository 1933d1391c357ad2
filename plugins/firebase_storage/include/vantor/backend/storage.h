// The file storage plug-in and the backend's functions client. Results arrive on the UI thread;
// failures are BackendError with Firebase's codes ("object-not-found", "unauthorized",
// "already-exists", "unavailable", ...).
#pragma once

#include <QFuture>
#include <QString>
#include <QVariant>

namespace vantor::backend {

class FirebaseStorageApi {
 public:
  static constexpr const char* kInterfaceId = "vantor.backend.FirebaseStorage/1";
  virtual ~FirebaseStorageApi() = default;

  // Deletes the object at this path of the project's bucket, as the signed-in user.
  virtual QFuture<void> deleteObject(const QString& path) = 0;

  // Calls a callable function of the functions client's region with a map of arguments and
  // gives the answer's `result`. The code of a failure is the backend's ("already-exists").
  virtual QFuture<QVariant> callFunction(const QString& name, const QVariantMap& data) = 0;
};

}  // namespace vantor::backend
