/*
 * Gets a signed link for an order's image, either from a cache shared by the whole process or from
 * the backend. A request builds its key from the signed-in uid and the order, asks the cache, and
 * calls the backend only when no kept link fits. The answer's expiry, or an assumed one, then
 * decides whether the new link is kept. Invalidation rebuilds the key, so it reaches the link only
 * while the same user is signed in.
 */
#include "core/data/prescription_access.h"

#include <utility>

#include "core/functions/error_messages.h"
#include "core/functions/function_transport.h"
#include "ui/services.h"
#include "vantor/backend/auth.h"

namespace vantor {

namespace {

QString signedInUid(const Services& services) {
  if (!services.auth) return {};
  const auto user = services.auth->currentUser();
  return user ? user->uid : QString();
}

}  // namespace

PrescriptionAccessCache& PrescriptionAccessCache::process() {
  static PrescriptionAccessCache cache;
  return cache;
}

QDateTime PrescriptionAccessCache::now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

void PrescriptionAccessCache::setClock(Clock clock) { clock_ = std::move(clock); }

void PrescriptionAccessCache::reset() {
  entries_.clear();
  clock_ = {};
}

// The comparison is strict: at 12:00:00 a link that expires at 12:00:30 is refused and one that
// expires at 12:00:31 is reused.
bool PrescriptionAccessCache::reusable(const _PrescriptionAccessCacheEntry& entry) const {
  return entry.expiresAt > now().addSecs(kReuseMargin.count());
}

std::optional<_PrescriptionAccessCacheEntry> PrescriptionAccessCache::usable(
    const QString& key, const QString& prescriptionPath) const {
  const auto it = entries_.constFind(key);
  if (it == entries_.cend() || it->prescriptionPath != prescriptionPath || !reusable(*it))
    return std::nullopt;
  return *it;
}

void PrescriptionAccessCache::store(const QString& key, _PrescriptionAccessCacheEntry entry) {
  // Sweeps the links of all users and orders, so those never asked for again do not pile up.
  entries_.removeIf([this](const auto& kept) { return !reusable(kept.value()); });
  if (reusable(entry)) {
    entries_.insert(key, std::move(entry));
  } else {
    // A new link too short-lived for reuse still evicts the older one under its key.
    entries_.remove(key);
  }
}

void PrescriptionAccessCache::remove(const QString& key) { entries_.remove(key); }

QString _prescriptionAccessCacheKey(const QString& uid, const QString& orderId) {
  return uid + QLatin1Char(':') + orderId.trimmed() + QStringLiteral(":view");
}

QDateTime prescriptionLinkExpiry(const Json& answer, const QDateTime& now) {
  if (answer.is_object()) {
    const auto it = answer.find("expiresAt");
    if (it != answer.end() && it->is_string()) {
      const QDateTime expiry =
          QDateTime::fromString(QString::fromStdString(it->get<std::string>()).trimmed(), Qt::ISODateWithMs);
      if (expiry.isValid()) return expiry.toLocalTime();
    }
  }
  // Also reached when the text is no date. Of these 120 seconds the reuse margin of 30 leaves 90.
  return now.addSecs(PrescriptionAccessCache::kAssumedLifetime.count()).toLocalTime();
}

QCoro::Task<PrescriptionAccessLink> getPrescriptionAccessUrl(const Services& services, QString orderId,
                                                             QString prescriptionPath) {
  const QString id = orderId.trimmed();
  if (id.isEmpty()) throw InvalidArgumentError(QStringLiteral("طلب صورة الوصفة غير صالح."));
  // The key is taken now: a link that arrives after another pharmacist signed in is still kept
  // for the one who asked.
  const QString key = _prescriptionAccessCacheKey(signedInUid(services), id);
  PrescriptionAccessCache& cache = PrescriptionAccessCache::process();
  if (const auto kept = cache.usable(key, prescriptionPath))
    co_return PrescriptionAccessLink{id, prescriptionPath, kept->url, kept->expiresAt};

  // The image path is not sent; it only decides whether a kept link fits.
  Json data = Json::object();
  data["orderId"] = id.toStdString();
  data["purpose"] = "view";
  const Json answer =
      co_await callVantorFunction(QStringLiteral("getPrescriptionAccessUrl"), std::move(data));
  const auto url = answer.find("url");
  // A missing, null or blank url ends as empty text here, so the throw below comes before anything
  // is stored.
  const QString link = url == answer.end() ? QString() : jsonTextForm(*url).trimmed();
  if (link.isEmpty()) throw PlainError(QStringLiteral("لم يرجع الخادم رابطاً صالحاً لصورة الوصفة."));
  // The clock is read after the wait, so an assumed lifetime starts when the answer arrives.
  const QDateTime expiresAt = prescriptionLinkExpiry(answer, cache.now());
  cache.store(key, {link, expiresAt, prescriptionPath});
  co_return PrescriptionAccessLink{id, prescriptionPath, link, expiresAt};
}

void _invalidatePrescriptionAccessUrl(const Services& services, const QString& orderId) {
  PrescriptionAccessCache::process().remove(_prescriptionAccessCacheKey(signedInUid(services), orderId));
}

}  // namespace vantor
