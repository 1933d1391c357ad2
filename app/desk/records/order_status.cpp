#include "desk/records/order_status.h"

namespace vantor {

OrderStatusGroup orderStatusGroup(const QString& status) {
  using namespace order_status;
  if (status == kPending) return OrderStatusGroup::Feed;
  if (status == kSelectedByPatient || status == kOutForDelivery || status == kDeliveryCancellationRequested)
    return OrderStatusGroup::Open;
  if (status == kDispensed || status == kDelivered || status == kNoShow || status == kCanceledByPatient)
    return OrderStatusGroup::Final;
  return OrderStatusGroup::None;
}

}  // namespace vantor
