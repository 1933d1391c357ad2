list(APPEND account_sources
  options/manual_logout_hooks.h
  options/pharmacist_options_rules.cpp options/pharmacist_options_rules.h
  options/pharmacist_options_screen_state.cpp options/pharmacist_options_screen_state.h
  options/pharmacy_image_steps.cpp options/pharmacy_image_steps.h)
list(APPEND account_qml
  options/AboutDialog.qml
  options/ContactDialog.qml
  options/EditAccountCodeDialog.qml
  options/EditPhoneDialog.qml
  options/LogoutDialog.qml
  options/PharmacistOptionsScreen.qml
  options/PharmacyBrandAvatar.qml)
