list(APPEND account_qml account/PharmacistAuthScreen.qml)
