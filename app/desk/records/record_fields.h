// How the desk reads one field of a stored record. Documents are written by the backend, the
// patients' client and every pharmacy's devices, so a field may be missing or hold a value of
// another kind; these rules give every reader the same answer for it.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace vantor {

// True only for the Boolean true; any other value, and absence, is false.
bool recordIsTrue(const QVariant& value);

// A field's text form: a text as it stands, a whole number as its digits, any other number in
// its shortest decimal form (a whole-valued floating-point number without a fraction). Absence,
// null and every other kind of value (Boolean, list, map, time stamp, ...) have none.
std::optional<QString> recordText(const QVariant& value);

// The text form, or `fallback` when the field has none.
QString recordTextOr(const QVariant& value, const QString& fallback = {});

// Whether the field holds a value at all (absent and null hold none).
bool recordHasValue(const QVariant& value);

// The texts of a list field; a field that holds no list gives none, and elements that are not
// texts are left out.
QStringList recordTextList(const QVariant& value);

// Whether a list field holds `text` (exact, case-sensitive); a field that holds no list holds
// nothing.
bool recordListContains(const QVariant& value, const QString& text);

// A map field, or the empty map when the field holds no map.
QVariantMap recordMap(const QVariant& value);

// Whether a date field holds a date to show: a value that is neither null nor a blank text.
bool recordHasDate(const QVariant& value);

}  // namespace vantor
