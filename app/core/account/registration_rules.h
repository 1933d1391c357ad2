// The registration form's rules: the governorates, the field rules (the options screen's phone
// change uses the phone rule too), the identity normalisation, the device's position and the
// check for an identity the backend already knows.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

#include "core/functions/failures.h"
#include "vantor/geolocator/geolocator.h"

namespace vantor {

// The 18 governorates, in the order the form lists them. The stored value is always the Arabic
// name; the first is the form's initial choice.
const QStringList& governorateOptions();

// Trimmed, lower case, Arabic-Indic digits as ASCII digits, the alef forms as a bare alef, "ى"
// as "ي" and "ة" as "ه", without blanks and the separators - _ ، , . / and backslash.
QString normalizeIdentityText(const QString& text);

// The ASCII digits of normalizeIdentityText; an Iraqi number in international form ("00964",
// "964") counts in its national form with its leading 0.
QString normalizePhoneIdentity(const QString& phone);

// Each rule gives the message shown under its field (through appText), or an empty text when
// the value passes. Lengths are those of the trimmed text.
//
// 2 to 120 characters; `label` names the field in the message ("اسم الصيدلية", "اسم الصيدلي").
QString registrationNameValidator(const QString& value, const QString& label);
// 6 to 30 characters holding 7 to 15 digits once normalised (normalizePhoneIdentity).
QString registrationPhoneValidator(const QString& value);
// 3 to 300 characters.
QString registrationAddressValidator(const QString& value);
// 9 to 128 characters.
QString accountCodeValidator(const QString& value);
// The account code's rule, and the same trimmed text as the account code.
QString accountCodeConfirmationValidator(const QString& value, const QString& accountCode);

// The device's position, or nothing when the location service is off, the program may not use
// it, or anything else fails on the way. Nothing is shown here; the caller words the outcome.
QCoro::Task<std::optional<geolocator::Position>> getCurrentPositionSafely(geolocator::Geolocator* geolocator);

// Asks the backend (`checkExistingIdentity`) whether an account with this pharmacy name or phone
// exists. Nothing when none does; otherwise the answer with `account_status` set to
// "suspended" or "active". The four texts are sent trimmed. A failed call throws.
QCoro::Task<std::optional<Json>> findExistingPharmacyIdentity(QString pharmacyName, QString phone,
                                                              QString pharmacistName,
                                                              QString detailedAddress);

}  // namespace vantor
