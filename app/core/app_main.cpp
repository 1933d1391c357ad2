#include "core/app_main.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickStyle>

#include "core/backend.h"
#include "core/notify/analytics.h"
#include "core/notify/desktop_notifications.h"
#include "core/notify/system_desktop_alerts.h"
#include "core/routes.h"
#include "core/vantor_app.h"
#include "core/view_texts.h"
#include "ui/kit.h"
#include "ui/local_store.h"
#include "vantor/module.h"

namespace vantor {
namespace {

void bindToolkit(engine::ModuleHost& host) {
  QQuickStyle::setStyle(QStringLiteral("Material"));
  QFont font(QStringLiteral("Cairo"));
  font.setPointSizeF(10.5);
  QGuiApplication::setFont(font);
  QGuiApplication::setLayoutDirection(Qt::RightToLeft);
  host.qmlEngine().addImportPath(QStringLiteral("qrc:/"));
}

}  // namespace

QString chooseFirstScreen(const QString& storedPharmacistUid) {
  // Not trimmed: a stored identifier made of blanks still counts as a stored pharmacist; the
  // session restore then finds nothing to restore.
  return storedPharmacistUid.isEmpty() ? QStringLiteral("welcome") : QStringLiteral("home");
}

QCoro::Task<> appMain(engine::ModuleHost& host) {
  bindToolkit(host);
  LocalStore::setInstancePath(QDir(host.dataFolder()).filePath(QStringLiteral("settings.json")));
  LocalStore& store = LocalStore::instance();
  VantorApp& app = VantorApp::instance();
  app.assignThemeMode(store.getString(kThemeModeKey) == QStringLiteral("dark") ? ThemeMode::dark
                                                                               : ThemeMode::light);
  // Only the two languages the program has are taken from the store.
  const QString language = store.getString(kLanguageKey).value_or(QStringLiteral("ar"));
  app.assignLanguageCode(language == QLatin1String("ku") ? language : QStringLiteral("ar"));
  applyLocale();
  installViewTexts(host.qmlEngine());
  app.setFirstScreen(
      chooseFirstScreen(store.getString(QStringLiteral("pharmacist_uid")).value_or(QString())));

  // The splash shows at once; the backend's clients are gathered behind it (the secret store's
  // cached user, a restored user's token) and handed to the kit, and the splash's restore waits
  // for them.
  Services services;
  services.store = &store;
  auto* kit = new Kit(services, host.assetsPath(), &host.qmlEngine());
  kit->setServicesPending();
  kit->installOn(host.qmlEngine());
  // Every named page that becomes the current one is reported as a screen view.
  QObject::connect(kit->navigation(), &Navigator::routeShown, kit,
                   [](const QString& name) { reportScreenView(name); });
  if (!host.setRootView(QUrl(QStringLiteral("qrc:/Vantor/qml/Main.qml")))) {
    throw std::runtime_error("the root view could not be loaded");
  }
  kit->navigation()->replaceAll(routes::splash());

  // The desktop's notifications are set up beside the backend (both wait on the session bus),
  // and both are done before the first screen after the splash. The set-up reports its own
  // failures and never stops the start.
  QCoro::Task<> notifications = initializeDesktopNotifications();
  services = co_await initializeBackend(host);
  co_await std::move(notifications);
  services.alerts = new SystemDesktopAlerts();  // lives for the whole process, as the notifications do
  services.store = &store;
  kit->provideServices(services);
}

}  // namespace vantor
