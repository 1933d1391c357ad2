list(APPEND desk_qml home/PharmacistHomeScreen.qml)
