// Consultations: a patient's question to the pharmacies of a governorate, accepted by one
// pharmacy and answered in a private chat. The patients' client creates them and the backend's
// functions change them; the program only reads them, through the queries below.
#pragma once

#include <QString>

#include "vantor/firestore/firestore.h"

namespace vantor {

namespace consultation {
inline constexpr QLatin1String kCollection{"consultations"};
inline constexpr QLatin1String kMessages{"messages"};

// The values of `status`. The cancelled one is spelt with two l's.
inline constexpr QLatin1String kPending{"pending"};
inline constexpr QLatin1String kAccepted{"accepted"};
inline constexpr QLatin1String kCompleted{"completed"};
inline constexpr QLatin1String kCancelledByPatient{"cancelled_by_patient"};

// The role this program speaks for in a chat.
inline constexpr QLatin1String kPharmacistRole{"pharmacist"};
}  // namespace consultation

// A document of `consultations`, its fields read as texts (missing = empty).
struct ConsultationDocument {
  QString id;
  QString status;
  QString question;
  QString patientGovernorate;
  QString pharmacyId;
  QString endedByRole;

  static ConsultationDocument read(const firestore::DocumentSnapshot& snapshot);
};

// A document of a consultation's `messages`.
struct ConsultationMessage {
  QString id;
  QString senderRole;
  QString text;
  QString imagePath;

  static ConsultationMessage read(const firestore::DocumentSnapshot& snapshot);
};

// The status's label in the language in force. Unknown values read as cancelled.
QString consultationStatusLabel(const QString& status);
// "completed" and "cancelled_by_patient"; nothing else, unknown values included.
bool isFinishedConsultation(const QString& status);

// The pending consultations of a governorate, newest first. Only for a governorate that is not
// empty (a pharmacy without one is offered no consultations).
firestore::Query openConsultationsQuery(const QString& governorate);
// The consultations this pharmacy accepted, most recently changed first.
firestore::Query pharmacistConsultationsQuery(const QString& pharmacistId);
// `consultations/{id}` for an identifier that is one path segment; otherwise an invalid
// reference.
firestore::DocumentReference consultationReference(const QString& consultationId);
// The chat of a consultation, oldest first.
firestore::Query consultationMessagesQuery(const QString& consultationId);

}  // namespace vantor
