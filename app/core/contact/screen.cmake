list(APPEND account_sources
  contact/contact_card_dialog_state.cpp contact/contact_card_dialog_state.h
  contact/phone_contact_sheet.cpp contact/phone_contact_sheet.h)
list(APPEND account_qml contact/ContactCard.qml contact/PhoneContactSheet.qml)
