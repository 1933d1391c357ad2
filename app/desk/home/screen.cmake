list(APPEND desk_sources
  home/pharmacist_home_screen_state.cpp home/pharmacist_home_screen_state.h
  home/home_account_watch.cpp
  home/home_order_events.cpp)
list(APPEND desk_qml
  home/AccountStoppedDialog.qml
  home/PharmacistHomeScreen.qml
  home/SelectedElsewhereNoticeCards.qml)
