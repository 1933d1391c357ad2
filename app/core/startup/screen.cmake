list(APPEND account_sources startup/app_startup_splash_state.cpp startup/app_startup_splash_state.h)
list(APPEND account_qml startup/AppStartupSplash.qml)
