// The pharmacist's profile document `pharmacists/{pharmacistId}`, as the program reads it whole
// into a map: the names of its fields, and the test for an account that the service stopped.
#pragma once

#include <QLatin1String>
#include <QString>
#include <QVariantMap>

namespace vantor {

struct PharmacistProfile {
  PharmacistProfile() = delete;

  static constexpr QLatin1String collection{"pharmacists"};

  static constexpr QLatin1String pharmacistUid{"pharmacist_uid"};  // equals the document identifier
  static constexpr QLatin1String pharmacyName{"pharmacy_name"};
  static constexpr QLatin1String pharmacistName{"pharmacist_name"};
  static constexpr QLatin1String pharmacistPhone{"pharmacist_phone"};
  static constexpr QLatin1String pharmacyGovernorate{"pharmacy_governorate"};
  static constexpr QLatin1String pharmacyAddress{"pharmacy_address"};
  static constexpr QLatin1String latitude{"latitude"};
  static constexpr QLatin1String longitude{"longitude"};
  static constexpr QLatin1String hasDelivery{"has_delivery"};
  static constexpr QLatin1String deliveryUpdatedAt{"delivery_updated_at"};  // local ISO-8601 text
  static constexpr QLatin1String deliveryDetails{"delivery_details"};
  static constexpr QLatin1String pharmacyImageUrl{"pharmacy_image_url"};  // empty: no image
  static constexpr QLatin1String pharmacyImagePath{"pharmacy_image_path"};
  static constexpr QLatin1String accountStatus{
      "account_status"};  // "active" (also when absent), "suspended", "deleted"
  static constexpr QLatin1String isActive{"is_active"};  // false: suspended
  // Only in the options screen's copy of the map: the duty state the backend confirmed.
  static constexpr QLatin1String isOnDuty{"is_on_duty"};

  // "pharmacists/<id>".
  static QString documentPath(const QString& pharmacistId);
};

// The service has stopped the account: `is_active` is false, or `account_status` is
// "suspended" or "deleted" (exact, case-sensitive).
bool isAccountSuspended(const QVariantMap& profile);

// What a stopped account is told, in the chosen language.
QString accountSuspendedMessage();

}  // namespace vantor
