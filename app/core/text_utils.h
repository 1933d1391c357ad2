// How the program shows text that others wrote, and how it reads what the pharmacist typed.
//
// Patients, other devices and the server write names, phones, addresses, questions and messages
// that the screens show inside the program's own lines ("الهاتف: " and the number). Such a value
// is shown isolated: it is laid out on its own, in its own direction, and cannot reorder the
// label around it; the directional overrides and embeddings it may hold are dropped, so that it
// cannot disguise its own characters either. What is stored, sent or copied stays as written.
//
// What the pharmacist types is read as it is meant: the digits of the Arabic-Indic and extended
// Arabic-Indic sets count as the ASCII digits, and invisible format characters that a paste
// brings along (zero-width spaces, direction marks) are dropped where the backend refuses them.
#pragma once

#include <QString>

namespace vantor {

// The value without what could reorder text outside it: the overrides and embeddings (U+202A to
// U+202E) go, and so does every isolate initiator (U+2066 to U+2068) and pop (U+2069) that has no
// partner on its line; paired isolates and the marks (LRM, RLM, ALM) stay.
QString withoutDirectionalOverrides(const QString& value);

// The value as it is shown among other text: each of its lines between a first-strong isolate
// (U+2068) and a pop (U+2069), once withoutDirectionalOverrides. Empty stays empty.
QString isolatedText(const QString& value);

// A phone number as it is shown: between a left-to-right isolate (U+2066) and a pop, so that its
// digits and groups read left to right in a right-to-left line. Empty stays empty.
QString isolatedPhone(const QString& phone);

// The Arabic-Indic (U+0660 to U+0669) and extended Arabic-Indic (U+06F0 to U+06F9) digits as the
// ASCII digits of the same value; everything else as it stands.
QString withAsciiDigits(const QString& text);

// The text without invisible format characters (Unicode category Cf: zero-width spaces and
// joiners, direction marks and controls, the byte-order mark, soft hyphens, ...), which the
// backend refuses in names.
QString withoutInvisibleCharacters(const QString& text);

// A phone number as typed, ready to check and send: trimmed, without invisible characters,
// with ASCII digits; blanks, "+" and the like stay as typed.
QString typedPhoneNumber(const QString& text);

}  // namespace vantor
