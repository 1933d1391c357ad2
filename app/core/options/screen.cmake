list(APPEND account_sources
  options/manual_logout_hooks.h
  options/pharmacist_options_rules.cpp options/pharmacist_options_rules.h
  options/pharmacist_options_screen_state.cpp options/pharmacist_options_screen_state.h)
