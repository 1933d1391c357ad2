// What the options screen's tests stand on: the local cloud with a registered pharmacy signed
// in on this device, the function transports going through a relay that can script or hold any
// function, a kit around the device, and a dashboard that counts the logout hooks.
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <vector>

#include "core/functions/function_transport.h"
#include "core/options/manual_logout_hooks.h"
#include "core/options/pharmacist_options_screen_state.h"
#include "core/routes.h"
#include "functions_relay.h"
#include "test_cloud.h"
#include "ui/kit.h"
#include "ui/local_store.h"
#include "vantor/cloud/local_cloud.h"

namespace vantor::testing {

class FakeDashboard : public QObject, public ManualLogoutHooks {
  Q_OBJECT
  Q_INTERFACES(vantor::ManualLogoutHooks)

 public:
  void beforeManualLogout() override { ++before; }
  void manualLogoutFailed() override { ++failed; }
  int before = 0;
  int failed = 0;
};

// Every message bar shown, in order; each is taken off at once so that the next one shows.
class ShownBars {
 public:
  struct Bar {
    MessageBars::Kind kind;
    QString text;
    std::chrono::milliseconds duration;
  };
  explicit ShownBars(MessageBars& bars) : bars_(bars) {
    QObject::connect(&bars, &MessageBars::currentChanged, &context_, [this] {
      if (!bars_.showing() || bars_.serial() == lastSerial_) return;
      lastSerial_ = bars_.serial();
      shown.push_back({bars_.kind(), bars_.text(), bars_.duration()});
      QMetaObject::invokeMethod(
          &context_, [this] { bars_.dismiss(); }, Qt::QueuedConnection);
    });
  }
  // The last bar shown; a plain empty one when none was.
  Bar last() const { return shown.empty() ? Bar{MessageBars::Kind::Plain, {}, {}} : shown.back(); }
  std::vector<Bar> shown;

 private:
  MessageBars& bars_;
  QObject context_;
  int lastSerial_ = 0;
};

class OptionsFixture : public ::testing::Test {
 protected:
  OptionsFixture() {
    pharmacy =
        cloud.registerPharmacy(device, {QStringLiteral("صيدلية النور"), QStringLiteral("07701234567")});
    device.signIn(pharmacy.customToken);
    // What a logged-in device keeps.
    device.store().setString(QStringLiteral("pharmacist_uid"), pharmacy.pharmacistId);
    device.store().setString(QStringLiteral("pharmacy_name"), pharmacy.pharmacyName);
    device.store().setString(QStringLiteral("pharmacist_phone"), pharmacy.phone);
    device.store().setBool(QStringLiteral("has_delivery"), false);
    device.store().setString(QStringLiteral("auth_session_secret"), pharmacy.sessionSecret);
    FunctionTransportSettings settings = functionTransportSettings();
    settings.baseUrl = relay.baseUrl();
    setFunctionTransportSettings(settings);
    kit.navigation()->replaceAll(routes::pharmacistHome());
  }

  // The profile as the dashboard hands it over: without the governorate, which only the
  // screen's refresh brings.
  QVariantMap handedProfile() const {
    return {{"pharmacist_uid", pharmacy.pharmacistId},
            {"pharmacy_name", pharmacy.pharmacyName},
            {"pharmacist_name", QStringLiteral("صيدلاني الاختبار")},
            {"pharmacist_phone", pharmacy.phone},
            {"has_delivery", false}};
  }

  // The screen as the dashboard opens it: pushed, then its state started.
  std::unique_ptr<PharmacistOptionsScreenState> open(const QVariantMap& profile, bool onDuty,
                                                     QObject* hooks = nullptr) {
    QVariantMap properties{{"profile", profile}, {"deviceOnDuty", onDuty}};
    popped = std::make_shared<std::optional<QVariant>>();
    [](Navigator* navigation, QVariantMap properties,
       std::shared_ptr<std::optional<QVariant>> popped) -> QCoro::Task<> {
      *popped = co_await navigation->push(routes::pharmacistOptions(), properties);
    }(kit.navigation(), properties, popped);
    auto state = std::make_unique<PharmacistOptionsScreenState>();
    state->setInitialProfile(profile);
    state->setInitialIsOnDuty(onDuty);
    state->setLogoutHooks(hooks);
    state->attach(kit);
    return state;
  }

  // Waits until the screen's refresh has brought the document.
  static bool refreshed(const PharmacistOptionsScreenState& state) {
    return spinUntil([&] { return state.profile().contains(QStringLiteral("pharmacy_governorate")); });
  }

  std::optional<nlohmann::json> pharmacistDocument() {
    return cloud.document("pharmacists/" + pharmacy.pharmacistId.toStdString());
  }

  bool objectExists(const QString& path) {
    return cloud.cloud().storage().Stat(path.toStdString()).has_value();
  }

  // The newest open dialog's identifier, once one is open.
  int dialogOpen(const char* component) {
    const bool open = spinUntil([&] {
      const Dialogs::Open* top = kit.dialogs()->top();
      return top && top->component.fileName() == QLatin1String(component);
    });
    return open ? kit.dialogs()->top()->id : 0;
  }

  TestCloud cloud;
  TestDevice device{cloud};
  TestCloud::Pharmacy pharmacy;
  FunctionsRelay relay{cloud.functionsBaseUrl()};
  Kit kit{device.services()};
  ShownBars bars{*kit.messageBars()};
  // What the screen popped with, once it did.
  std::shared_ptr<std::optional<QVariant>> popped;
};

}  // namespace vantor::testing
