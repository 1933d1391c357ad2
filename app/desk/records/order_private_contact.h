// The patient's contact for one order (`orders/{orderId}/private/contact`), which the program
// reads only for orders that patients selected for this pharmacy and never writes.
//
// Every text here is the patient's own, kept raw; the cards show it isolated from their labels
// (contactLine) with `textFormat: Text.PlainText`, never in QML's default format, which would
// render markup.
#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

#include "ui/backoff.h"
#include "vantor/firestore/firestore.h"

namespace vantor {

// A contact that could not be read (the connection dropped, say) is read again after these
// pauses while the card or the details that show it are there.
inline constexpr Backoff kPrivateContactRetry{std::chrono::seconds(2), std::chrono::seconds(60)};

struct OrderPrivateContact {
  // Each the field's text form (an age stored as a number gives its digits); none when the
  // field is absent or holds no text.
  std::optional<QString> patientName;
  std::optional<QString> patientAge;
  std::optional<QString> patientPhone;
  std::optional<QString> patientGovernorate;
  std::optional<QString> patientAddress;
  // The delivery note, trimmed; empty when absent or blank (and then not shown).
  QString deliveryNote;

  static OrderPrivateContact fromData(const QVariantMap& data);
  // A missing document gives a contact without any field.
  static OrderPrivateContact fromSnapshot(const firestore::DocumentSnapshot& snapshot);

  bool isEmpty() const {
    return !patientName && !patientAge && !patientPhone && !patientGovernorate && !patientAddress &&
           deliveryNote.isEmpty();
  }
  // The number a treatment recommendation goes to: the phone, trimmed; empty when there is none.
  QString whatsAppPhone() const { return patientPhone ? patientPhone->trimmed() : QString(); }
  // The governorate line of a selected order: the patient's governorate, else the order's
  // `order_governorate`; none when both are absent.
  std::optional<QString> governorateOr(const std::optional<QString>& orderGovernorate) const {
    return patientGovernorate ? patientGovernorate : orderGovernorate;
  }
  // "ملاحظة التوصيل: " and the note, isolated; empty when there is no note.
  QString deliveryNoteLine() const;
};

// How a value of the contact reads: as text in its own direction, or as a phone number, left to
// right.
enum class ContactValue { Text, Phone };

// One line of a contact as the cards show it: the label (through appText), the patient's value
// isolated from it (text_utils.h), or "غير متوفر" when there is none, and the suffix (through
// appText).
QString contactLine(const QString& label, const std::optional<QString>& value,
                    ContactValue kind = ContactValue::Text, const QString& suffix = {});

}  // namespace vantor
