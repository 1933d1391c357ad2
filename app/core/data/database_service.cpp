#include "core/data/database_service.h"

#include <QMetaType>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <utility>

#include <qcoro/qcorofuture.h>

#include "core/functions/error_messages.h"
#include "core/functions/function_transport.h"
#include "ui/failures.h"
#include "ui/services.h"
#include "vantor/backend/backend_error.h"
#include "vantor/backend/storage.h"
#include "vantor/firestore/firestore.h"

Q_LOGGING_CATEGORY(lcData, "vantor.data")

namespace vantor {

namespace {

const QString kPharmacyFolder = QStringLiteral("pharmacies/");

void printFailure(const QString& prefix, const std::exception_ptr& failure) {
  const QString text = withFailure(failure, [](const std::exception& e) { return failureText(e); });
  qCWarning(lcData).noquote() << prefix + text;
}

bool isTrue(const Json& answer, const char* key) {
  const auto it = answer.find(key);
  return it != answer.end() && it->is_boolean() && it->get<bool>();
}

QString trimmedTextOf(const Json& answer, const char* key) {
  const auto it = answer.find(key);
  return it == answer.end() ? QString() : jsonTextForm(*it).trimmed();
}

// Sends one call through the data service's transport and requires the answer to confirm it
// with `success` true. Any failure is printed behind `diagnosticPrefix` and thrown again.
template <typename Transport>
QCoro::Task<Json> confirmedCall(Transport transport, QString name, Json data, QString notConfirmed,
                                QString diagnosticPrefix) {
  try {
    const Json answer = callableResultMap(co_await transport(std::move(name), std::move(data)));
    if (!isTrue(answer, "success")) throw PlainError(notConfirmed);
    co_return answer;
  } catch (...) {
    printFailure(diagnosticPrefix, std::current_exception());
    throw;
  }
}

QString hidingFailedPrefix() { return QStringLiteral("❌ خطأ في إخفاء الطلب عن الصيدلي: "); }

bool isMap(const QVariant& value) { return value.metaType() == QMetaType::fromType<QVariantMap>(); }

bool confirmsSuccess(const QVariant& answer) {
  if (!isMap(answer)) return false;
  const QVariant success = answer.toMap().value(QStringLiteral("success"));
  return success.metaType() == QMetaType::fromType<bool>() && success.toBool();
}

// One call through the backend SDK's functions client; its failures become the module's
// FunctionsClientError with the backend's code and details.
QCoro::Task<QVariant> callFunctionsClient(backend::FirebaseStorageApi* storage, QString name,
                                          QVariantMap data) {
  QFuture<QVariant> call = storage->callFunction(name, data);
  try {
    co_return co_await call;
  } catch (...) {
    rethrowAsModuleFailure();
  }
}

}  // namespace

bool isPharmacyStoragePath(const QString& storagePath, const QString& pharmacistId) {
  const QString path = storagePath.trimmed();
  const QString id = pharmacistId.trimmed();
  if (path.isEmpty() || id.isEmpty()) return false;
  return path.startsWith(kPharmacyFolder + id + QLatin1Char('/'));
}

DatabaseService::DatabaseService(const Services& services)
    : DatabaseService(*services.database, *services.storage) {}

DatabaseService::DatabaseService(firestore::Firestore& database, backend::FirebaseStorageApi& storage)
    : database_(&database), storage_(&storage) {}

QCoro::Task<Json> DatabaseService::_callCallableOverHttpsOnWindows(QString name, Json data) {
  co_return co_await callCallableOverHttps(std::move(name), std::move(data));
}

QCoro::Task<Json> DatabaseService::respondToOrder(QString orderId, QString replyType, int priority,
                                                  QString note, std::optional<std::int64_t> deliveryFee) {
  Json data = Json::object();
  data["orderId"] = orderId.toStdString();
  data["replyType"] = replyType.toStdString();
  data["priority"] = priority;
  data["note"] = note.toStdString();
  if (deliveryFee) data["deliveryFee"] = *deliveryFee;
  co_return co_await confirmedCall(&DatabaseService::_callCallableOverHttpsOnWindows,
                                   QStringLiteral("respondToOrderSecure"), std::move(data),
                                   QStringLiteral("لم يؤكد الخادم إرسال رد الصيدلية."),
                                   QStringLiteral("❌ خطأ في إرسال رد الصيدلية السحابي: "));
}

QCoro::Task<Json> DatabaseService::withdrawPharmacyResponse(QString orderId) {
  Json data = Json::object();
  data["orderId"] = orderId.toStdString();
  co_return co_await confirmedCall(&DatabaseService::_callCallableOverHttpsOnWindows,
                                   QStringLiteral("withdrawPharmacyResponseSecure"), std::move(data),
                                   QStringLiteral("لم يؤكد الخادم سحب رد الصيدلية."),
                                   QStringLiteral("❌ خطأ في سحب رد الصيدلية: "));
}

QCoro::Task<Json> DatabaseService::setPharmacistDutyStatus(QString pharmacistId, bool isOnDuty) {
  Json data = Json::object();
  data["profileId"] = pharmacistId.toStdString();
  data["isOnDuty"] = isOnDuty;
  co_return co_await confirmedCall(&DatabaseService::_callCallableOverHttpsOnWindows,
                                   QStringLiteral("setPharmacistDeviceDutyStatus"), std::move(data),
                                   QStringLiteral("لم يؤكد الخادم تحديث حالة الدوام."),
                                   QStringLiteral("❌ خطأ في تحديث حالة دوام الصيدلي: "));
}

QCoro::Task<> DatabaseService::ignoreOrderForPharmacist(QString orderId, QString pharmacistId) {
  firestore::Firestore& database = *database_;
  QVariantMap change;
  change.insert(QStringLiteral("ignored_by"), firestore::FieldValue::arrayUnion(QVariantList{pharmacistId}));
  QFuture<void> update = database.update(database.collection(QStringLiteral("orders")).doc(orderId), change);
  try {
    co_await update;
  } catch (...) {
    printFailure(hidingFailedPrefix(), std::current_exception());
    throw;
  }
}

QCoro::Task<PharmacyImageUpload> DatabaseService::uploadPharmacyImage(QByteArray imageBytes,
                                                                      QString pharmacistId) {
  static const QString prefix = QStringLiteral("❌ خطأ أثناء رفع صورة الصيدلية: ");
  PharmacyImageUpload outcome;
  const QString id = pharmacistId.trimmed();
  if (id.isEmpty()) {
    outcome.failure = PharmacyImageUploadFailure::NoPharmacist;
    qCWarning(lcData).noquote() << prefix + QStringLiteral("no pharmacist to store the image for");
    co_return outcome;
  }
  if (imageBytes.isEmpty()) {
    outcome.failure = PharmacyImageUploadFailure::EmptyImage;
    qCWarning(lcData).noquote() << prefix + QStringLiteral("the image file is empty");
    co_return outcome;
  }
  if (imageBytes.size() > kPharmacyImageMaxBytes) {
    outcome.failure = PharmacyImageUploadFailure::TooLarge;
    qCWarning(lcData).noquote() << prefix + QStringLiteral("the image is %1 bytes, over the limit of %2")
                                                .arg(imageBytes.size())
                                                .arg(kPharmacyImageMaxBytes);
    co_return outcome;
  }

  Json data = Json::object();
  // The backend recognises the picture's own type; the declared one is always JPEG.
  data["contentType"] = "image/jpeg";
  data["imageBase64"] = imageBytes.toBase64().toStdString();
  imageBytes.clear();
  Json answer;
  try {
    answer = co_await _callCallableOverHttpsOnWindows(QStringLiteral("uploadPharmacyImageSecure"),
                                                      std::move(data));
  } catch (...) {
    outcome.failure = PharmacyImageUploadFailure::CallFailed;
    outcome.error = std::current_exception();
    printFailure(prefix, outcome.error);
    co_return outcome;
  }

  PharmacyImage image{trimmedTextOf(answer, "path"), trimmedTextOf(answer, "url")};
  const QUrl address(image.url, QUrl::StrictMode);
  if (!isPharmacyStoragePath(image.path, id) || image.url.isEmpty() || !address.isValid() ||
      address.scheme().isEmpty()) {
    outcome.failure = PharmacyImageUploadFailure::UnexpectedAnswer;
    qCWarning(lcData).noquote() << prefix + QStringLiteral(
                                                "the answer names no usable image in this pharmacy's folder");
    co_return outcome;
  }
  outcome.image = std::move(image);
  co_return outcome;
}

QCoro::Task<> DatabaseService::deletePharmacyImage(QString storagePath, QString pharmacistId) {
  if (!isPharmacyStoragePath(storagePath, pharmacistId)) co_return;
  QFuture<void> removal = storage_->deleteObject(storagePath.trimmed());
  try {
    co_await removal;
  } catch (const backend::BackendError& error) {
    // Deleting what is already gone is what the caller wanted.
    if (error.code() != QLatin1String("object-not-found")) throw;
  }
}

QCoro::Task<QString> DatabaseService::updatePharmacistPhone(QString pharmacistId, QString newPhone) {
  const QString phone = newPhone.trimmed();
  QVariantMap data;
  data.insert(QStringLiteral("profileId"), pharmacistId);
  data.insert(QStringLiteral("newPhone"), phone);
  const QVariant answer =
      co_await callFunctionsClient(storage_, QStringLiteral("updatePharmacistPhone"), data);
  if (!confirmsSuccess(answer)) throw PlainError(QStringLiteral("لم يؤكد الخادم تحديث رقم الهاتف."));
  const QVariantMap result = answer.toMap();
  const auto stored = result.find(QStringLiteral("phone"));
  if (stored == result.end() || stored->isNull()) co_return phone;
  co_return stored->toString().trimmed();
}

QCoro::Task<> DatabaseService::updatePharmacistAccountCode(QString pharmacistId, QString newAccountCode) {
  QVariantMap data;
  data.insert(QStringLiteral("profileId"), pharmacistId);
  data.insert(QStringLiteral("newAccountCode"), newAccountCode.trimmed());
  const QVariant answer =
      co_await callFunctionsClient(storage_, QStringLiteral("updatePharmacistAccountCode"), data);
  if (!confirmsSuccess(answer)) throw PlainError(QStringLiteral("لم يؤكد الخادم تحديث رمز الحساب."));
}

}  // namespace vantor
