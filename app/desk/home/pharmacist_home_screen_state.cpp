// The dashboard's start-up, its title, and the way to the options screen and back. The
// listeners it starts live in home_account_watch.cpp and home_order_events.cpp.
#include "pharmacist_home_screen_state.h"

#include <QDebug>
#include <QJSValue>
#include <QPointer>

#include "core/app_translations.h"
#include "core/functions/error_messages.h"
#include "core/functions/function_transport.h"
#include "core/routes.h"
#include "core/session/pharmacist_profile.h"
#include "core/session/push_registration.h"
#include "core/session/store_keys.h"
#include "core/text_utils.h"
#include "core/vantor_app.h"
#include "ui/local_store.h"

namespace vantor {

using firestore::DocumentReference;
using firestore::DocumentSnapshot;

const QString PharmacistHomeScreenState::kMissingIdentifierText =
    QStringLiteral("لم يتم العثور على معرف الصيدلية المحلي، يرجى إعادة تسجيل الدخول.");
const QString PharmacistHomeScreenState::kServerErrorPrefix = QStringLiteral("خطأ أثناء الاتصال بالسيرفر: ");
const QString PharmacistHomeScreenState::kAccountDeletedText = QStringLiteral(
    "تم تسجيل خروجك لأن بيانات حسابك لم تعد موجودة في السيرفر. يرجى التواصل مع الإدارة لحل المشكلة.");

namespace {

const QString kDashboardFallbackTitle = QStringLiteral("لوحة التحكم الجغرافي");
const QString kDutyReadFailed = QStringLiteral("تعذر قراءة حالة دوام هذا الجهاز: ");
const QString kDeviceOnDutyEntry = QStringLiteral("_device_is_on_duty");

// What the options screen popped with: a map (from C++ or from QML), or nothing.
std::optional<QVariantMap> returnedMap(const QVariant& result) {
  if (result.metaType() == QMetaType::fromType<QVariantMap>()) return result.toMap();
  if (result.metaType() == QMetaType::fromType<QJSValue>()) {
    const QJSValue value = result.value<QJSValue>();
    if (value.isObject() && !value.isArray()) return value.toVariant().toMap();
  }
  return std::nullopt;
}

}  // namespace

PharmacistHomeScreenState::PharmacistHomeScreenState(QObject* parent) : ScreenState(parent) {
  connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, this,
          &PharmacistHomeScreenState::titleChanged);
  connect(&orderEvents_, &LiveQuery::snapshot, this, [this](const firestore::QuerySnapshot& snapshot) {
    launch(processUnreadOrderEvents(snapshot.documents));
  });
  noticeCardTimer_.setSingleShot(true);
  noticeCardTimer_.setTimerType(Qt::PreciseTimer);
  connect(&noticeCardTimer_, &QTimer::timeout, this, &PharmacistHomeScreenState::removeExpiredNoticeCards);
}

PharmacistHomeScreenState::~PharmacistHomeScreenState() = default;

QString PharmacistHomeScreenState::title() const {
  const QString name = profile_.value(PharmacistProfile::pharmacyName).toString().trimmed();
  return name.isEmpty() ? appText(kDashboardFallbackTitle) : isolatedText(name);
}

void PharmacistHomeScreenState::start() { launch(loadPharmacistProfile()); }

void PharmacistHomeScreenState::retry() { launch(loadPharmacistProfile()); }

QCoro::Task<> PharmacistHomeScreenState::loadPharmacistProfile() {
  const quint64 run = ++latestRun_;
  if (runsInFlight_++ == 0) emit busyChanged();
  // The run may end with the screen gone (ScreenGone, or after the stopped-account dialog).
  QPointer<PharmacistHomeScreenState> self(this);
  co_await runStartUp(run);
  if (!self) co_return;
  if (--runsInFlight_ == 0) emit busyChanged();
}

QCoro::Task<> PharmacistHomeScreenState::runStartUp(quint64 run) {
  // A later run (or a manual logout) took over: this one changes nothing from here on.
  const auto superseded = [this, run] { return run != latestRun_; };
  try {
    const QString id = services().store->getString(keys::pharmacistUid).value_or(QString());
    if (id.isEmpty()) {
      setErrorText(kMissingIdentifierText);
      finishLoading();
      co_return;
    }
    // Never fails and never reaches this screen.
    launch(registerPharmacistPushNotifications(services(), id));

    const DocumentSnapshot document =
        co_await guarded(services().database->get(DocumentReference(PharmacistProfile::documentPath(id))));
    if (superseded()) co_return;
    if (!document.exists()) {
      co_await handleSuspendedPharmacistAccount(/*deleted=*/true);
      co_return;
    }
    const QVariantMap profile = document.data();
    if (isAccountSuspended(profile)) {
      co_await handleSuspendedPharmacistAccount();
      co_return;
    }

    const std::optional<bool> onDuty = co_await readDeviceDutyState();
    if (superseded()) co_return;

    if (pharmacistId_ != id) {
      pharmacistId_ = id;
      emit pharmacistIdChanged();
    }
    setProfile(profile);
    if (onDuty) setOnDuty(*onDuty);
    setErrorText({});
    listenForPharmacistSuspension();
    startRespondedOrdersListener();
    reconfigure();
    finishLoading();
  } catch (const std::exception& failure) {
    if (superseded()) co_return;
    setErrorText(kServerErrorPrefix + isolatedText(QString::fromUtf8(failure.what())));
    finishLoading();
  }
}

// This device's duty state as the backend has it; nothing when it cannot be read, and then the
// dashboard keeps the state it knew.
QCoro::Task<std::optional<bool>> PharmacistHomeScreenState::readDeviceDutyState() {
  try {
    const Json answer =
        co_await guarded(callVantorFunction(QStringLiteral("getPharmacistDeviceDutyStatus"), Json::object()));
    const auto value = answer.find("deviceIsOnDuty");
    if (value != answer.end() && value->is_boolean()) co_return value->get<bool>();
    qDebug().noquote() << kDutyReadFailed + QStringLiteral("the answer holds no duty state");
  } catch (const std::exception& failure) {
    qDebug().noquote() << kDutyReadFailed + vantorErrorMessage(failure);
  }
  co_return std::nullopt;
}

void PharmacistHomeScreenState::openOptions() {
  if (optionsOpen_) return;
  launch(openPharmacistOptions());
}

QCoro::Task<> PharmacistHomeScreenState::openPharmacistOptions() {
  optionsOpen_ = true;
  emit optionsOpenChanged();
  const QVariantMap properties{
      {QStringLiteral("profile"), profile_},
      {QStringLiteral("deviceOnDuty"), onDuty_},
      {QStringLiteral("logoutHooks"), QVariant::fromValue(static_cast<QObject*>(this))},
  };
  const QVariant result = co_await guarded(kit().navigation()->push(routes::pharmacistOptions(), properties));
  optionsOpen_ = false;
  emit optionsOpenChanged();

  // No map: the options screen went with the whole stack (a logout), or popped with nothing.
  std::optional<QVariantMap> returned = returnedMap(result);
  if (!returned) co_return;
  const QVariant onDuty = returned->take(kDeviceOnDutyEntry);
  setProfile(*returned);
  if (onDuty.metaType() == QMetaType::fromType<bool>()) setOnDuty(onDuty.toBool());
  launch(loadPharmacistProfile());
}

void PharmacistHomeScreenState::beforeManualLogout() {
  if (manualLogoutInProgress_) return;
  setManualLogoutInProgress(true);
  // A start-up run still waiting on the backend must not start anything now.
  ++latestRun_;
  orderEvents_.stop();
  ownDocument_.remove();
}

void PharmacistHomeScreenState::manualLogoutFailed() {
  if (!manualLogoutInProgress_) return;
  setManualLogoutInProgress(false);
  launch(loadPharmacistProfile());
}

void PharmacistHomeScreenState::setProfile(const QVariantMap& profile) {
  if (profile == profile_) return;
  const QString before = title();
  profile_ = profile;
  emit profileChanged();
  if (title() != before) emit titleChanged();
}

void PharmacistHomeScreenState::setOnDuty(bool onDuty) {
  if (onDuty == onDuty_) return;
  onDuty_ = onDuty;
  emit onDutyChanged();
}

void PharmacistHomeScreenState::setErrorText(const QString& text) {
  if (text == errorText_) return;
  errorText_ = text;
  emit errorTextChanged();
}

void PharmacistHomeScreenState::setManualLogoutInProgress(bool running) {
  manualLogoutInProgress_ = running;
  emit manualLogoutInProgressChanged();
}

void PharmacistHomeScreenState::finishLoading() {
  if (!loading_) return;
  loading_ = false;
  emit loadingChanged();
}

void PharmacistHomeScreenState::reconfigure() {
  ++configuration_;
  emit configurationChanged();
}

}  // namespace vantor
