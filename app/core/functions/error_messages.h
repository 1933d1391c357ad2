// The module's error vocabulary: normalised error codes, the Arabic messages that screens show,
// and the tests that screens make on failures. Everything here is pure.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <exception>

#include "core/functions/failures.h"

namespace vantor {

// The error codes that the callable protocol can carry, as the client spells them.
inline constexpr std::array<const char*, 11> kCallableErrorCodes = {
    "aborted",          "already-exists", "deadline-exceeded", "failed-precondition", "internal",
    "invalid-argument", "not-found",      "permission-denied", "resource-exhausted",  "unauthenticated",
    "unavailable"};

bool isCallableErrorCode(QStringView code);

// The text form of a JSON value: a string as it stands, anything else as JSON text. A null
// counts as absent and gives the empty text.
QString jsonTextForm(const Json& value);

// The code of a callable error's `status` (null when absent): trimmed, lower case, "_" as "-";
// "internal" unless it is one of the callable codes.
QString _callableHttpErrorCode(const Json& status);

// The Arabic message of a failed call to a function: from the details, the server's words or the
// code, first match wins. `details` is null when absent.
QString _callableHttpErrorMessage(const QString& code, const QString& serverMessage, const Json& details);

// Trimmed, lower case, "_" as "-", and without the prefixes "auth/", "firebase-auth/",
// "firebase-functions/" and "functions/" (tested in that order).
QString _normalizeFirebaseErrorCode(const QString& code);

// The normalised code of a failure; for failures without a code, the first known code word
// found in the text form, else "unknown".
QString _firebaseErrorCode(const std::exception& failure);
QString _firebaseErrorCode(const std::exception_ptr& failure);

// The account is open on another device.
bool isActiveDeviceConflict(const std::exception& failure);
bool isActiveDeviceConflict(const std::exception_ptr& failure);

// The account has been suspended or is otherwise unavailable.
bool isAccountUnavailableError(const std::exception& failure);
bool isAccountUnavailableError(const std::exception_ptr& failure);

// A registration created the account but signing in to it failed.
bool accountWasCreatedDespiteLoginFailure(const std::exception& failure);
bool accountWasCreatedDespiteLoginFailure(const std::exception_ptr& failure);

// The backend or the authentication client refused this device's session.
bool isRejectedDeviceSessionError(const std::exception& failure);
bool isRejectedDeviceSessionError(const std::exception_ptr& failure);

// The Arabic message that a screen shows for any failure.
QString vantorErrorMessage(const std::exception& failure);
QString vantorErrorMessage(const std::exception_ptr& failure);

}  // namespace vantor
