// What the backend answers to a login, a registration and a session restore: a custom token to
// sign in with, this device's new session secret and the profile identifier. Each value is the
// first of its keys that holds anything (null counts as nothing), as text, trimmed; a blank or
// missing value is a PlainError.
#pragma once

#include <QString>

#include "core/functions/failures.h"

namespace vantor {

// customToken, custom_token, token.
QString customTokenFromResult(const Json& result);
// sessionSecret, session_secret.
QString sessionSecretFromResult(const Json& result);
// profileId, profile_id, patient_uid, pharmacist_uid.
QString profileIdFromResult(const Json& result);

}  // namespace vantor
