// Short-lived links to the prescription or medicine image that a patient attached to an order.
// The image is private: the backend hands out a signed link per order, and the program keeps
// each link while it has time left, so that showing an image again costs no backend call.
//
// The links are kept once per process, per signed-in user, order and purpose, so that links
// fetched for one pharmacist are never shown to the next one who signs in on the device.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/functions/failures.h"

namespace vantor {

struct Services;

// One link as a caller receives it, named by the order and the image path it was asked for.
// A caller whose order or image changed while the link was on its way drops it: answers()
// tells whether it still belongs to what the caller shows now.
struct PrescriptionAccessLink {
  QString orderId;           // trimmed
  QString prescriptionPath;  // as the caller gave it
  QString url;
  QDateTime expiresAt;

  bool answers(const QString& forOrderId, const QString& forPrescriptionPath) const {
    return orderId == forOrderId.trimmed() && prescriptionPath == forPrescriptionPath;
  }
};

// One kept link.
struct _PrescriptionAccessCacheEntry {
  QString url;
  QDateTime expiresAt;
  // The image path the link was asked for; a request for another path is not answered by it.
  QString prescriptionPath;
};

// The process's kept links. Only links that can still be handed out are kept: whenever a link
// is stored, those with no more than the reuse margin left are dropped.
class PrescriptionAccessCache {
 public:
  using Clock = std::function<QDateTime()>;

  // A kept link is handed out only while it has more than this left.
  static constexpr std::chrono::seconds kReuseMargin{30};
  // The lifetime assumed for a link whose answer gives no readable expiry.
  static constexpr std::chrono::seconds kAssumedLifetime{120};

  // The one cache of this process.
  static PrescriptionAccessCache& process();

  QDateTime now() const;
  // Replaces the system clock (an empty function restores it).
  void setClock(Clock clock);
  // Forgets every link and restores the system clock.
  void reset();

  // The link kept under `key` for this image path, when it has more than the margin left.
  std::optional<_PrescriptionAccessCacheEntry> usable(const QString& key,
                                                      const QString& prescriptionPath) const;
  // Keeps `entry` under `key` (replacing what was there) when it can still be handed out.
  void store(const QString& key, _PrescriptionAccessCacheEntry entry);
  void remove(const QString& key);
  bool contains(const QString& key) const { return entries_.contains(key); }
  qsizetype size() const { return entries_.size(); }

 private:
  bool reusable(const _PrescriptionAccessCacheEntry& entry) const;

  QHash<QString, _PrescriptionAccessCacheEntry> entries_;
  Clock clock_;
};

// "<uid>:<order id, trimmed>:view"; the uid is empty when nobody is signed in.
QString _prescriptionAccessCacheKey(const QString& uid, const QString& orderId);

// When a link of this answer stops being valid: its `expiresAt` (ISO-8601) in local time, or
// `now` plus the assumed lifetime when it is absent or no date.
QDateTime prescriptionLinkExpiry(const Json& answer, const QDateTime& now);

// The link to the order's image: a kept one while it has more than 30 seconds left, else a new
// one from the backend (`getPrescriptionAccessUrl`), which is kept. Throws InvalidArgumentError
// for a blank order identifier, PlainError when the backend gives no link, and the transport's
// VantorClientException (the cache stays as it was). `services` is read before the first wait
// only (for the signed-in user).
QCoro::Task<PrescriptionAccessLink> getPrescriptionAccessUrl(const Services& services, QString orderId,
                                                             QString prescriptionPath = {});

// Drops the signed-in user's kept link for the order, so that the next request fetches anew.
void _invalidatePrescriptionAccessUrl(const Services& services, const QString& orderId);

}  // namespace vantor
