#include "core/options/pharmacy_image_steps.h"

#include <QDebug>
#include <QVariantMap>

#include <exception>

#include "core/data/action_outcomes.h"
#include "core/data/database_service.h"
#include "core/functions/failures.h"
#include "core/functions/function_transport.h"
#include "core/session/pharmacist_profile.h"
#include "core/session/store_keys.h"
#include "ui/failures.h"
#include "ui/local_store.h"
#include "vantor/firestore/firestore.h"

namespace vantor {

namespace {

firestore::DocumentReference pharmacistDocument(const Services& services, const QString& id) {
  return services.database->doc(PharmacistProfile::documentPath(id));
}

QVariantMap imageFields(const QString& url, const QString& path) {
  QVariantMap fields;
  fields.insert(PharmacistProfile::pharmacyImageUrl, url);
  fields.insert(PharmacistProfile::pharmacyImagePath, path);
  return fields;
}

// Writes to the local store while it still holds this pharmacist's session: a logout that
// cleared it meanwhile gets no piece of it back. A write the disk refuses is only logged (the
// backend already holds the change).
template <typename Write>
void storeLocally(const Services& services, const QString& pharmacistId, Write write) {
  LocalStore& store = *services.store;
  if (store.getString(keys::pharmacistUid).value_or(QString()) != pharmacistId) return;
  write(store);
  if (!store.saved()) qDebug().noquote() << "the local copy of the pharmacy image is not on the disk";
}

// Asks the backend to show `url` (empty: the default logo) on the pharmacy's open replies; true
// when it confirmed.
QCoro::Task<bool> syncOpenReplies(QString url) {
  Json data = Json::object();
  data["imageUrl"] = url.toStdString();
  const Json answer =
      co_await callVantorFunction(QStringLiteral("syncOpenResponsePharmacyImage"), std::move(data));
  const auto success = answer.find("success");
  co_return success != answer.end() && success->is_boolean() && success->get<bool>();
}

// The sync's effect is kept where only the backend reads it. Asking again with the same address
// changes nothing when it was done, and its answer says whether the replies hold it.
QCoro::Task<std::optional<bool>> syncedAgain(QString url) {
  if (co_await syncOpenReplies(std::move(url))) co_return true;
  co_return std::nullopt;
}

// A sync whose answer is late is checked by asking again.
QCoro::Task<bool> syncOpenRepliesChecked(QString url, ActionOutcomeHooks outcomes) {
  const ValueCheck<bool> again = [url] { return syncedAgain(url); };
  QCoro::Task<bool> outcome = awaitActionOutcome<bool>(syncOpenReplies(url), again, std::move(outcomes));
  co_return co_await std::move(outcome);
}

// An update of the profile document whose answer is late is checked in the document.
QCoro::Task<> updateChecked(firestore::Firestore* database, firestore::DocumentReference document,
                            QVariantMap fields, ActionOutcomeHooks outcomes) {
  const OutcomeCheck stored = writtenFieldsCheck(*database, document, fields);
  QCoro::Task<> outcome =
      awaitActionOutcome(writeAction(database->update(document, fields)), stored, std::move(outcomes));
  co_await std::move(outcome);
}

QCoro::Task<> deleteQuietly(DatabaseService& storage, QString path, QString pharmacistId, const char* which) {
  try {
    co_await storage.deletePharmacyImage(path, pharmacistId);
  } catch (...) {
    qDebug().noquote() << which << path << "was not deleted:" << failureText(std::current_exception());
  }
}

}  // namespace

PharmacyImageWork& PharmacyImageWork::instance() {
  static PharmacyImageWork work;
  return work;
}

PharmacyImageWork::Running::Running(QString pharmacistId) : pharmacistId_(std::move(pharmacistId)) {
  instance().running_.insert(pharmacistId_);
  emit instance().runningChanged();
}

PharmacyImageWork::Running::~Running() {
  instance().running_.remove(pharmacistId_);
  emit instance().runningChanged();
}

QCoro::Task<StoredPharmacyImage> changeStoredPharmacyImage(
    Services services, QString pharmacistId, QByteArray bytes, QString oldPath,
    std::function<void(const StoredPharmacyImage&)> stored, ActionOutcomeHooks outcomes) {
  const PharmacyImageWork::Running running(pharmacistId);
  DatabaseService storage(services);
  // The stored object's name is random: only the answer tells it, so it is waited for.
  QCoro::Task<PharmacyImageUpload> uploading =
      awaitActionOutcome<PharmacyImageUpload>(storage.uploadPharmacyImage(std::move(bytes), pharmacistId),
                                              ValueCheck<PharmacyImageUpload>(), outcomes);
  const PharmacyImageUpload upload = co_await std::move(uploading);
  StoredPharmacyImage image;
  if (upload.image) image = {upload.image->url.trimmed(), upload.image->path.trimmed()};
  if (image.url.isEmpty() || image.path.isEmpty()) {
    throw VantorClientException(
        QStringLiteral("internal"),
        QStringLiteral("تعذر رفع الصورة الرسمية للصيدلية. تحقق من الاتصال وحاول مرة أخرى."));
  }

  const firestore::DocumentReference document = pharmacistDocument(services, pharmacistId);
  const QVariantMap newFields = imageFields(image.url, image.path);
  std::exception_ptr notStored;
  try {
    co_await updateChecked(services.database, document, newFields, outcomes);
  } catch (...) {
    notStored = std::current_exception();
  }
  if (notStored) {
    // Nothing refers to the new object: it goes again.
    co_await deleteQuietly(storage, image.path, pharmacistId, "the unused pharmacy image");
    std::rethrow_exception(notStored);
  }

  storeLocally(services, pharmacistId, [&](LocalStore& store) {
    store.setString(keys::pharmacyImageUrl, image.url);
    store.setString(keys::pharmacyImagePath, image.path);
  });
  if (stored) stored(image);

  // The open replies show the new image before the old object goes; while they may still show
  // the old one, it stays.
  bool synced = false;
  try {
    synced = co_await syncOpenRepliesChecked(image.url, outcomes);
    if (!synced) qDebug().noquote() << "Official pharmacy image response sync was not confirmed.";
  } catch (...) {
    qDebug().noquote() << "Official pharmacy image response sync failed:"
                       << failureText(std::current_exception());
  }
  if (synced && !oldPath.isEmpty() && oldPath != image.path)
    co_await deleteQuietly(storage, oldPath, pharmacistId, "the old pharmacy image");
  co_return image;
}

QCoro::Task<> removeStoredPharmacyImage(Services services, QString pharmacistId, QString oldUrl,
                                        QString oldPath, std::function<void()> forgotten,
                                        ActionOutcomeHooks outcomes) {
  const PharmacyImageWork::Running running(pharmacistId);
  // The image is gone here: document, store and, through `forgotten`, the screen.
  auto forget = [&] {
    storeLocally(services, pharmacistId, [](LocalStore& store) {
      store.removeAll({keys::pharmacyImageUrl, keys::pharmacyImagePath});
    });
    if (forgotten) forgotten();
  };

  const firestore::DocumentReference document = pharmacistDocument(services, pharmacistId);
  const QVariantMap emptied = imageFields({}, {});
  co_await updateChecked(services.database, document, emptied, outcomes);

  std::exception_ptr notSynced;
  try {
    if (!co_await syncOpenRepliesChecked(QString(), outcomes)) {
      throw VantorClientException(QStringLiteral("internal"),
                                  QStringLiteral("تعذر تأكيد إزالة الصورة الرسمية من بطاقات المرضى."));
    }
  } catch (...) {
    notSynced = std::current_exception();
  }
  if (notSynced) {
    // The patients' cards may still show the image: it stays, in the document too. Should the
    // document refuse to take it back, the image is gone from it (the object stays).
    try {
      const QVariantMap previous = imageFields(oldUrl, oldPath);
      co_await updateChecked(services.database, document, previous, outcomes);
    } catch (...) {
      qDebug().noquote() << "the pharmacy image was not put back in the document:"
                         << failureText(std::current_exception());
      forget();
    }
    std::rethrow_exception(notSynced);
  }

  DatabaseService storage(services);
  co_await deleteQuietly(storage, oldPath, pharmacistId, "the old pharmacy image");
  forget();
}

}  // namespace vantor
