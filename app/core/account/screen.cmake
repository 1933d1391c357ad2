list(APPEND account_sources
  account/pharmacist_auth_screen_state.cpp account/pharmacist_auth_screen_state.h
  account/registration_rules.cpp account/registration_rules.h)
list(APPEND account_qml
  account/AuthTextField.qml
  account/ConsentCheckboxTile.qml
  account/ExistingAccountDialog.qml
  account/PharmacistAuthScreen.qml)
