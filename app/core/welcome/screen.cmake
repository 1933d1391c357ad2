list(APPEND account_sources welcome/welcome_screen_state.cpp welcome/welcome_screen_state.h)
list(APPEND account_qml welcome/LanguageChoice.qml welcome/WelcomeScreen.qml)
