#include "core/app_main.h"

#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include "core/backend.h"
#include "ui/local_store.h"
#include "core/palette.h"
#include "core/vantor_app.h"
#include "vantor/module.h"

namespace vantor {
namespace {

void bindToolkit(engine::ModuleHost& host) {
  QQuickStyle::setStyle(QStringLiteral("Material"));
  QFont font(QStringLiteral("Cairo"));
  font.setPointSizeF(10.5);
  QGuiApplication::setFont(font);
  QGuiApplication::setLayoutDirection(Qt::RightToLeft);

  QQmlEngine& qml = host.qmlEngine();
  qml.addImportPath(QStringLiteral("qrc:/"));
  qmlRegisterSingletonInstance("Vantor.Core", 1, 0, "VantorApp", &VantorApp::instance());
  qmlRegisterSingletonInstance("Vantor.Core", 1, 0, "AppColors", new Palette(&qml));
  qml.rootContext()->setContextProperty(QStringLiteral("assetsUrl"),
                                        QUrl::fromLocalFile(host.assetsPath() + QLatin1Char('/')));
}

void applyLocale() {
  QLocale::setDefault(QLocale(VantorApp::instance().localeName()));
}

}  // namespace

QString chooseFirstScreen(const QString& storedPharmacistUid) {
  // Not trimmed: a stored identifier made of blanks still counts as a stored pharmacist; the
  // session restore then finds nothing to restore.
  return storedPharmacistUid.isEmpty() ? QStringLiteral("welcome") : QStringLiteral("home");
}

QCoro::Task<> appMain(engine::ModuleHost& host) {
  bindToolkit(host);
  co_await initializeBackend(host);

  LocalStore& store = LocalStore::instance();
  VantorApp& app = VantorApp::instance();
  app.assignThemeMode(store.getString(kThemeModeKey) == QStringLiteral("dark") ? ThemeMode::dark : ThemeMode::light);
  // Only the two languages the program has are taken from the store.
  const QString language = store.getString(kLanguageKey).value_or(QStringLiteral("ar"));
  app.assignLanguageCode(language == QLatin1String("ku") ? language : QStringLiteral("ar"));
  applyLocale();
  QObject::connect(&app, &VantorApp::languageCodeChanged, &app, applyLocale);

  const QString firstScreen = chooseFirstScreen(store.getString(QStringLiteral("pharmacist_uid")).value_or(QString()));
  host.qmlEngine().rootContext()->setContextProperty(QStringLiteral("firstScreen"), firstScreen);
  if (!host.setRootView(QUrl(QStringLiteral("qrc:/Vantor/qml/Main.qml")))) {
    throw std::runtime_error("the root view could not be loaded");
  }
  co_return;
}

}  // namespace vantor
