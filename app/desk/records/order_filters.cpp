#include "desk/records/order_filters.h"

#include "desk/records/order_status.h"
#include "desk/records/record_fields.h"

namespace vantor {

namespace {

QString statusOf(const QVariantMap& order) {
  const QVariant status = order.value(QStringLiteral("status"));
  return status.metaType().id() == QMetaType::QString ? status.toString() : QString();
}

bool selectedFor(const QVariantMap& order, const QString& pharmacistId) {
  if (pharmacistId.isEmpty()) return false;
  const QVariant selected = order.value(QStringLiteral("selected_pharmacy_id"));
  return selected.metaType().id() == QMetaType::QString && selected.toString() == pharmacistId;
}

}  // namespace

FeedFilter::FeedFilter(QString pharmacistId, const QVariantMap& profile)
    : pharmacistId_(std::move(pharmacistId)),
      pharmacyGovernorate_(
          recordTextOr(profile.value(QStringLiteral("pharmacy_governorate")), kDefaultGovernorate)
              .trimmed()) {}

bool FeedFilter::accepts(const QVariantMap& order) const {
  if (statusOf(order) != order_status::kPending) return false;
  if (recordListContains(order.value(QStringLiteral("ignored_by")), pharmacistId_)) return false;
  const QVariant stored = order.value(QStringLiteral("order_governorate"));
  QString governorate = kDefaultGovernorate;
  if (recordHasValue(stored)) {
    auto text = recordText(stored);
    if (!text) return false;
    governorate = text->trimmed();
  }
  return governorate == kAllGovernorates || governorate == pharmacyGovernorate_;
}

bool passesOpenOrdersFilter(const QVariantMap& order, const QString& pharmacistId) {
  return isOpenOrderStatus(statusOf(order)) && selectedFor(order, pharmacistId);
}

bool passesArchiveFilter(const QVariantMap& order, const QString& pharmacistId) {
  return isFinalOrderStatus(statusOf(order)) && selectedFor(order, pharmacistId) &&
         !recordListContains(order.value(QStringLiteral("hidden_completed_for")), pharmacistId);
}

}  // namespace vantor
