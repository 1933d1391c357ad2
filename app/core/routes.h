// Every page of the program, by the name analytics knows it under and its QML file.
#pragma once

#include "ui/navigator.h"

namespace vantor::routes {

inline Route splash() {
  return {QStringLiteral("AppStartupSplash"),
          QUrl(QStringLiteral("qrc:/Vantor/Account/startup/AppStartupSplash.qml"))};
}
inline Route welcome() {
  return {QStringLiteral("WelcomeScreen"),
          QUrl(QStringLiteral("qrc:/Vantor/Account/welcome/WelcomeScreen.qml"))};
}
inline Route pharmacistAuth() {
  return {QStringLiteral("PharmacistAuthScreen"),
          QUrl(QStringLiteral("qrc:/Vantor/Account/account/PharmacistAuthScreen.qml"))};
}
inline Route pharmacistHome() {
  return {QStringLiteral("PharmacistHomeScreen"),
          QUrl(QStringLiteral("qrc:/Vantor/Desk/home/PharmacistHomeScreen.qml"))};
}

}  // namespace vantor::routes
