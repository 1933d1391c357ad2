#pragma once

#include "vantor/backend/async.h"
#include "vantor/backend/auth.h"
#include "vantor/backend/storage.h"

namespace vantor::backend {

struct StorageConfig {
  QString bucket;
  // Base of the storage REST paths: empty for Google's host, else an emulator.
  QString endpoint;
  // Base of the callable functions of the client's region (project and region included).
  QString functionsBaseUrl;
};

class FirebaseStorage final : public FirebaseStorageApi {
 public:
  // `auth` gives the identity token to send; it may be null (nobody signs in).
  FirebaseStorage(StorageConfig config, UiThread ui, FirebaseAuthApi* auth);
  ~FirebaseStorage() override;

  QFuture<void> deleteObject(const QString& path) override;
  QFuture<QVariant> callFunction(const QString& name, const QVariantMap& data) override;

  // "NOT_FOUND" → "not-found": the functions client's codes.
  static QString functionsCode(const QString& status);

 private:
  QFuture<QString> token();

  StorageConfig config_;
  UiThread ui_;
  FirebaseAuthApi* auth_;
};

}  // namespace vantor::backend
