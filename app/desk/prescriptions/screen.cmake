list(APPEND desk_sources prescriptions/inline_prescription_image_toggle_state.cpp
     prescriptions/inline_prescription_image_toggle_state.h prescriptions/prescription_full_image_state.cpp
     prescriptions/prescription_full_image_state.h)
list(APPEND desk_qml prescriptions/DeskFilledButton.qml prescriptions/DeskOutlinedButton.qml prescriptions/InlinePrescriptionImageToggle.qml
     prescriptions/PrescriptionFullImage.qml)
