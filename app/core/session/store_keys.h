// Every key the program keeps in its local store, in one place. Nothing else is ever written,
// and the store is never enumerated or emptied as a whole.
#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>

namespace vantor::keys {

// Display settings: written by the root application, never removed.
inline constexpr QLatin1String appLanguage{"app_language"};     // "ar" (default) or "ku"
inline constexpr QLatin1String appThemeMode{"app_theme_mode"};  // "dark", else light

// The signed-in pharmacist and the local copy of the profile (only the identifier is read).
inline constexpr QLatin1String pharmacistUid{"pharmacist_uid"};
inline constexpr QLatin1String pharmacyName{"pharmacy_name"};
inline constexpr QLatin1String pharmacistName{"pharmacist_name"};
inline constexpr QLatin1String pharmacistPhone{"pharmacist_phone"};
inline constexpr QLatin1String pharmacyGovernorate{"pharmacy_governorate"};
inline constexpr QLatin1String pharmacyAddress{"pharmacy_address"};
inline constexpr QLatin1String pharmacyImageUrl{"pharmacy_image_url"};
inline constexpr QLatin1String pharmacyImagePath{"pharmacy_image_path"};
inline constexpr QLatin1String hasDelivery{"has_delivery"};  // Boolean
inline constexpr QLatin1String deliveryDetails{"delivery_details"};
inline constexpr QLatin1String pharmacyLatitude{"pharmacy_latitude"};    // floating-point, kept on logout
inline constexpr QLatin1String pharmacyLongitude{"pharmacy_longitude"};  // floating-point, kept on logout
inline constexpr QLatin1String isOnDuty{"is_on_duty"};                   // Boolean, kept on logout

// This installation's device and its session with the backend.
inline constexpr QLatin1String localDeviceId{"local_device_id"};  // never removed
inline constexpr QLatin1String authSessionSecret{"auth_session_secret"};
inline constexpr QLatin1String pharmacistPushRegistrationToken{"pharmacist_push_registration_token"};
inline constexpr QLatin1String pharmacistPushRegistrationAt{
    "pharmacist_push_registration_at"};  // ms since epoch

// A patient's session, met only when a restore is handed that role by a cached sign-in.
inline constexpr QLatin1String patientId{"patient_id"};
inline constexpr QLatin1String patientName{"patient_name"};
inline constexpr QLatin1String patientAge{"patient_age"};
inline constexpr QLatin1String patientPhone{"patient_phone"};
inline constexpr QLatin1String patientGov{"patient_gov"};
inline constexpr QLatin1String patientAddress{"patient_address"};
inline constexpr QLatin1String patientGender{"patient_gender"};
inline constexpr QLatin1String patientLatitude{"patient_latitude"};
inline constexpr QLatin1String patientLongitude{"patient_longitude"};

// Per-pharmacist lists (text lists), kept across logouts so that a pharmacist who logs in
// again on this device finds them as they were. The key is the prefix followed directly by
// the pharmacist identifier.
inline constexpr QLatin1String seenPendingOrdersPrefix{"seen_pending_orders_"};
inline constexpr QLatin1String seenCompletedOrdersPrefix{"seen_completed_orders_"};
inline constexpr QLatin1String seenConsultationsPrefix{"seen_consultations_"};
inline constexpr QLatin1String viewedBroadcastOrdersPrefix{"viewed_broadcast_orders_"};
inline constexpr QLatin1String hiddenPharmacyConsultationsPrefix{"hidden_pharmacy_consultations_"};

QString seenPendingOrders(const QString& pharmacistId);
QString seenCompletedOrders(const QString& pharmacistId);
QString seenConsultations(const QString& pharmacistId);
QString viewedBroadcastOrders(const QString& pharmacistId);
QString hiddenPharmacyConsultations(const QString& pharmacistId);

// The ten keys of the pharmacist's profile copy, in the order the clearings remove them.
const QStringList& pharmacistProfileKeys();
// The patient's keys, in the same sense.
const QStringList& patientProfileKeys();

}  // namespace vantor::keys
