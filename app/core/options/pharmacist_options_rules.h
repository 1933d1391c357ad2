// The options screen's rules that depend on nothing but their arguments: the checks of the phone
// and account-code dialogs, the map the screen hands back, and the about dialog's text.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace vantor {

// The key under which the map handed back carries this device's duty state.
inline constexpr QLatin1String kDeviceIsOnDutyKey{"_device_is_on_duty"};

// Whether a profile entry is the Boolean true (any other value, or none, is not).
bool isBooleanTrue(const QVariant& value);

// The registration form's phone rule, applied to the trimmed entry: 6 to 30 characters holding
// 7 to 15 digits once written in the national form. The message (through appText), or an empty
// text when the entry passes.
QString phoneEntryProblem(const QString& entry);

// The account-code dialog's checks on the trimmed new code and its trimmed confirmation: 9 to
// 128 characters, and both equal. The message (through appText), or an empty text.
QString accountCodeEntryProblem(const QString& code, const QString& confirmation);

// What the screen hands back on back navigation: a new map with every entry of `profile` and
// `_device_is_on_duty`.
QVariantMap optionsResultMap(const QVariantMap& profile, bool deviceIsOnDuty);

// The about dialog's text for the program's version, paragraph by paragraph through appText.
QString aboutAppText(const QString& version);

// The program's version as the host states it (the application's version, else the build's).
QString programVersion();

}  // namespace vantor
