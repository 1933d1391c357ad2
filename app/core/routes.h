// Every page of the program, by the name analytics knows it under and its QML file.
#pragma once

#include "ui/navigator.h"

namespace vantor::routes {

namespace detail {
inline Route page(const char* name, const char* file) {
  return {QString::fromLatin1(name), QUrl(QStringLiteral("qrc:/Vantor/") + QString::fromLatin1(file))};
}
}  // namespace detail

// The app core.
inline Route splash() { return detail::page("AppStartupSplash", "Account/startup/AppStartupSplash.qml"); }
inline Route welcome() { return detail::page("WelcomeScreen", "Account/welcome/WelcomeScreen.qml"); }
inline Route pharmacistAuth() { return detail::page("PharmacistAuthScreen", "Account/account/PharmacistAuthScreen.qml"); }
inline Route pharmacistOptions() {
  return detail::page("PharmacistOptionsScreen", "Account/options/PharmacistOptionsScreen.qml");
}

// The desk.
inline Route pharmacistHome() { return detail::page("PharmacistHomeScreen", "Desk/home/PharmacistHomeScreen.qml"); }
inline Route pendingOrders() { return detail::page("PendingOrdersScreen", "Desk/orders/PendingOrdersScreen.qml"); }
inline Route completedOrders() {
  return detail::page("CompletedOrdersScreen", "Desk/archive/CompletedOrdersScreen.qml");
}
inline Route prescriptionFullImage() {
  return detail::page("PrescriptionFullImage", "Desk/prescriptions/PrescriptionFullImage.qml");
}
inline Route pharmacistConsultations() {
  return detail::page("PharmacistConsultationsScreen", "Desk/consultations/PharmacistConsultationsScreen.qml");
}
inline Route consultationChat() {
  return detail::page("ConsultationChatScreen", "Desk/chat/ConsultationChatScreen.qml");
}

}  // namespace vantor::routes
