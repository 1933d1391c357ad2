#include "desk/consultations/consultation_records.h"

#include "core/app_translations.h"
#include "desk/records/record_fields.h"

namespace vantor {

namespace {

QString fieldText(const firestore::DocumentSnapshot& snapshot, const char* field) {
  return recordTextOr(snapshot.get(QString::fromLatin1(field)));
}

bool isPathSegment(const QString& id) {
  return !id.isEmpty() && !id.contains(QLatin1Char('/')) && id != QLatin1String(".") &&
         id != QLatin1String("..");
}

}  // namespace

ConsultationDocument ConsultationDocument::read(const firestore::DocumentSnapshot& snapshot) {
  return {snapshot.id(),
          fieldText(snapshot, "status"),
          fieldText(snapshot, "question"),
          fieldText(snapshot, "patient_governorate"),
          fieldText(snapshot, "pharmacy_id"),
          fieldText(snapshot, "ended_by_role")};
}

ConsultationMessage ConsultationMessage::read(const firestore::DocumentSnapshot& snapshot) {
  return {snapshot.id(), fieldText(snapshot, "sender_role"), fieldText(snapshot, "text"),
          fieldText(snapshot, "image_path")};
}

QString consultationStatusLabel(const QString& status) {
  if (status == consultation::kPending) return appText(QStringLiteral("بانتظار قبول صيدلية"));
  if (status == consultation::kAccepted) return appText(QStringLiteral("تم قبول الاستشارة"));
  if (status == consultation::kCompleted) return appText(QStringLiteral("تم إنهاء الاستشارة"));
  return appText(QStringLiteral("تم إلغاء الاستشارة"));
}

bool isFinishedConsultation(const QString& status) {
  return status == consultation::kCompleted || status == consultation::kCancelledByPatient;
}

firestore::Query openConsultationsQuery(const QString& governorate) {
  return firestore::Query(consultation::kCollection)
      .whereEqualTo("status", QString(consultation::kPending))
      .whereEqualTo("patient_governorate", governorate)
      .orderBy("created_at", firestore::Direction::Descending);
}

firestore::Query pharmacistConsultationsQuery(const QString& pharmacistId) {
  return firestore::Query(consultation::kCollection)
      .whereEqualTo("pharmacy_id", pharmacistId)
      .orderBy("updated_at", firestore::Direction::Descending);
}

firestore::DocumentReference consultationReference(const QString& consultationId) {
  if (!isPathSegment(consultationId)) return {};
  return firestore::CollectionReference(consultation::kCollection).doc(consultationId);
}

firestore::Query consultationMessagesQuery(const QString& consultationId) {
  return consultationReference(consultationId)
      .collection(consultation::kMessages)
      .orderBy("created_at", firestore::Direction::Ascending);
}

}  // namespace vantor
