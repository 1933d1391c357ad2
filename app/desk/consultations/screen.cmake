list(APPEND desk_sources
  consultations/consultation_records.cpp consultations/consultation_records.h
  consultations/pharmacist_consultations_screen_state.cpp consultations/pharmacist_consultations_screen_state.h)
list(APPEND desk_qml
  consultations/PharmacistConsultationsScreen.qml
  consultations/OpenConsultationCard.qml
  consultations/OwnConsultationCard.qml)
