// The data service: what a screen changes at the backend on the pharmacy's behalf. Replies to
// requests and their withdrawal, hiding a request from the pharmacy's feed, the device's duty
// state, the pharmacy image, and the phone and account-code changes.
//
// A DatabaseService is made where it is needed, from the program's Services, and keeps nothing
// but the clients it was given; it makes no call until asked. Its operations never touch the
// object after their first wait, so it may be dropped while they run; the clients must outlive
// them.
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/functions/failures.h"

Q_DECLARE_LOGGING_CATEGORY(lcData)

namespace vantor::firestore {
class Firestore;
}
namespace vantor::backend {
class FirebaseStorageApi;
}

namespace vantor {

struct Services;

// The largest pharmacy image the backend stores: 8 MiB of file (before Base64).
inline constexpr qsizetype kPharmacyImageMaxBytes = 8 * 1024 * 1024;

// A pharmacy image as stored by the backend: its object path inside the pharmacy's storage
// folder and the absolute address patients' cards load it from.
struct PharmacyImage {
  QString path;
  QString url;
};

// Why an image was not stored.
enum class PharmacyImageUploadFailure {
  NoPharmacist,      // the pharmacist identifier is blank; nothing was sent
  EmptyImage,        // the file is empty; nothing was sent
  TooLarge,          // the file is over kPharmacyImageMaxBytes; nothing was sent
  CallFailed,        // the backend refused the upload or could not be reached
  UnexpectedAnswer,  // the answer's path lies outside the pharmacy's folder, or its address is unusable
};

// The outcome of one upload: the stored image, or why there is none. An upload never throws,
// so that a caller for whom the image is optional (registration) goes on, and can still tell
// the pharmacist that the image was not kept.
struct PharmacyImageUpload {
  std::optional<PharmacyImage> image;
  std::optional<PharmacyImageUploadFailure> failure;
  // The backend's failure, for CallFailed.
  std::exception_ptr error;

  bool stored() const { return image.has_value(); }
};

class DatabaseService {
 public:
  // Uses the database and the storage client (with its functions client) of `services`.
  explicit DatabaseService(const Services& services);
  DatabaseService(firestore::Firestore& database, backend::FirebaseStorageApi& storage);

  // Sends a reply to a request. `deliveryFee` is sent only when given. Gives the backend's
  // answer, which confirmed the reply; a PlainError when it did not, else the transport's
  // failure.
  QCoro::Task<Json> respondToOrder(QString orderId, QString replyType, int priority, QString note,
                                   std::optional<std::int64_t> deliveryFee = std::nullopt);

  // Withdraws this pharmacy's reply (from a pending request, or from an order a patient
  // selected it for). Fails like respondToOrder.
  QCoro::Task<Json> withdrawPharmacyResponse(QString orderId);

  // Hides a request from this pharmacy's feed: the pharmacist joins the order's `ignored_by`.
  // Throws the database's failure.
  QCoro::Task<> ignoreOrderForPharmacist(QString orderId, QString pharmacistId);

  // Switches this device's duty state. Gives the backend's answer (with `pharmacyIsOnDuty`),
  // which confirmed the change; fails like respondToOrder.
  QCoro::Task<Json> setPharmacistDutyStatus(QString pharmacistId, bool isOnDuty);

  // Stores a new pharmacy image (a JPEG, PNG or WebP file) in the pharmacist's storage folder.
  // Files that are empty or over the limit are refused before anything is sent. Never throws.
  QCoro::Task<PharmacyImageUpload> uploadPharmacyImage(QByteArray imageBytes, QString pharmacistId);

  // Deletes a stored pharmacy image. Does nothing for a blank path or identifier, or a path
  // outside "pharmacies/<pharmacistId>/"; an object that is already gone counts as deleted.
  // Throws the storage client's other failures.
  QCoro::Task<> deletePharmacyImage(QString storagePath, QString pharmacistId);

  // Changes the pharmacy's phone number; gives the number as the backend stored it. Throws the
  // functions client's failure as a FunctionsClientError (code "already-exists" when another
  // account holds the number), or a PlainError when the backend did not confirm.
  QCoro::Task<QString> updatePharmacistPhone(QString pharmacistId, QString newPhone);

  // Changes the pharmacy's account code. Fails like updatePharmacistPhone ("already-exists"
  // when the new code is the current one).
  QCoro::Task<> updatePharmacistAccountCode(QString pharmacistId, QString newAccountCode);

 private:
  // The data service's own transport of the callable protocol: failures are PlainErrors that
  // read "callable-<code>: <message>".
  static QCoro::Task<Json> _callCallableOverHttpsOnWindows(QString name, Json data);

  firestore::Firestore* database_;
  backend::FirebaseStorageApi* storage_;
};

// Whether a storage path lies inside the pharmacist's own folder ("pharmacies/<id>/...").
// Both are trimmed first; blank ones never match.
bool isPharmacyStoragePath(const QString& storagePath, const QString& pharmacistId);

}  // namespace vantor
