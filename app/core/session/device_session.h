// The pharmacist's session on this device: signing in with what the backend answers to a
// login or a registration, the login itself, the local copy of the profile, ending the device
// session at logout and clearing what the device keeps of it.
//
// Every operation works on the services it is handed (the authentication client and the local
// store); backend functions go through callVantorFunction. Failures of the backend's client
// libraries come out as the module's failure kinds (AuthenticationError, ...), so that
// vantorErrorMessage words them.
#pragma once

#include <QLatin1String>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include "core/functions/failures.h"
#include "ui/services.h"

namespace vantor {

inline constexpr QLatin1String kPharmacistRole{"pharmacist"};
inline constexpr QLatin1String kPatientRole{"patient"};

// Whether the authentication client has a signed-in user.
bool isUserSignedIn(const Services& services);

// Stores the answer's session secret (sessionSecretFromResult) as this device's secret.
void persistAuthSessionSecret(Services& services, const Json& result);

// Signs in with the answer's custom token and stores its session secret. When anything fails
// (a missing token or secret included), the stored secret is removed and the user signed out
// before the failure goes on: a half-done sign-in never leaves a secret behind.
QCoro::Task<> authenticateFromServerResult(Services& services, Json result);

// Removes the stored session secret, then signs out.
QCoro::Task<> signOutAndClearAuthSessionSecret(Services& services);

// `loginWithAccountCode` with the role, the trimmed name and account code and this device's
// identifier; the answer's result (an AuthSessionResult). Failures of the call pass through.
// Fails with MessageFailure before the call when the device's identifier cannot be kept on the
// disk (getKeptLocalDeviceId): no account is tied to an identifier the next start would not know.
QCoro::Task<Json> loginVantorAccount(Services& services, QString name, QString accountCode,
                                     QString role = kPharmacistRole);

// The local copy of the profile after a login: `pharmacist_uid` and the profile's texts, the
// delivery flag, the image fields only when not empty, the position only when numeric.
void savePharmacistSessionFromData(Services& services, const QString& pharmacistId,
                                   const QVariantMap& profile);

// Ends this device's session at the backend (`logoutDeviceSession`). Does nothing when the
// trimmed identifier is empty or nobody is signed in. An answer without `success` true fails
// with VantorClientException("internal", "لم يؤكد الخادم تسجيل الخروج."); failures of the call
// pass through. Nothing local changes: the caller clears afterwards.
QCoro::Task<> logoutVantorDeviceSession(Services& services, QString profileId,
                                        QString role = kPharmacistRole);

// Whether the store's file holds the session this run holds (`pharmacist_uid` and the session
// secret): when it does not (a full disk), the next start asks for the login again.
bool isSessionKept(const Services& services);
// What the pharmacist is told then, once, after a login, a registration or a restore.
QString sessionNotKeptMessage();

// Logout and suspension: removes the pharmacist's profile keys, the push registration and the
// session secret in one write (all or none), then signs out. Language, theme, position, duty
// flag, device identifier and every per-pharmacist list stay.
QCoro::Task<> clearPharmacistLocalSession(Services& services);

// A session the start-up restore ends: the role's profile keys and the session secret, in one
// write. Does not sign out.
void clearStoredClientSession(Services& services, const QString& role);

}  // namespace vantor
