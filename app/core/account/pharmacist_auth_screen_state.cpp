#include "core/account/pharmacist_auth_screen_state.h"

#include <QDateTime>
#include <QDebug>

#include "core/account/registration_rules.h"
#include "core/app_translations.h"
#include "core/data/database_service.h"
#include "core/date_utils.h"
#include "core/functions/error_messages.h"
#include "core/functions/function_transport.h"
#include "core/notify/contact_links.h"
#include "core/routes.h"
#include "core/session/auth_session_result.h"
#include "core/session/device_id.h"
#include "core/session/device_session.h"
#include "core/session/pharmacist_profile.h"
#include "core/session/push_registration.h"
#include "core/session/store_keys.h"
#include "core/text_utils.h"
#include "core/vantor_app.h"
#include "ui/failures.h"
#include "ui/local_store.h"
#include "vantor/firestore/firestore.h"

namespace vantor {
namespace {

const QString kRegistrationFailed = QStringLiteral("تعذر تسجيل الصيدلية: ");
const QString kLoginFailed = QStringLiteral("فشل الدخول للحساب: ");

// The field names the view reads the rules' messages under.
const QString kPharmacyName = QStringLiteral("pharmacyName");
const QString kPharmacistName = QStringLiteral("pharmacistName");
const QString kPhone = QStringLiteral("phone");
const QString kAddress = QStringLiteral("address");
const QString kAccountCode = QStringLiteral("accountCode");
const QString kAccountCodeConfirmation = QStringLiteral("accountCodeConfirmation");

std::string utf8(const QString& text) { return text.toStdString(); }

// The pharmacy's position as the registration sends it.
struct RegistrationPosition {
  double latitude;
  double longitude;
};

Json registrationProfile(const QString& pharmacyName, const QString& pharmacistName, const QString& phone,
                         const QString& governorate, const QString& address, RegistrationPosition position,
                         bool hasDelivery, const QDateTime& startedAt, const QString& accountCode,
                         const QString& deviceId) {
  const std::string started = utf8(localIsoTimestamp(startedAt));
  Json profile = Json::object();
  profile["pharmacyName"] = utf8(pharmacyName);
  profile["pharmacistName"] = utf8(pharmacistName);
  profile["phone"] = utf8(phone);
  profile["governorate"] = utf8(governorate);
  profile["detailedAddress"] = utf8(address);
  profile["latitude"] = position.latitude;
  profile["longitude"] = position.longitude;
  profile["pharmacyImageUrl"] = nullptr;
  profile["hasDelivery"] = hasDelivery;
  profile["createdAt"] = started;
  profile["isOnDuty"] = false;
  profile["accountCode"] = utf8(accountCode);
  profile["activeDeviceId"] = utf8(deviceId);
  profile["activeDeviceUpdatedAt"] = utf8(localIsoTimestamp(QDateTime::currentDateTime()));
  profile["privacyPolicyAccepted"] = true;
  profile["patientDataPledgeAccepted"] = true;
  profile["consentAcceptedAt"] = started;
  return profile;
}

}  // namespace

void PharmacistAuthScreenState::start() {
  connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, this, [this] {
    emit languageChanged();
    if (validated_) emit errorsChanged();
  });
}

void PharmacistAuthScreenState::setGovernorate(const QString& governorate) {
  // An empty choice keeps the one in place.
  if (governorate.isEmpty() || governorate == governorate_) return;
  governorate_ = governorate;
  emit formChanged();
}

QStringList PharmacistAuthScreenState::governorates() const { return governorateOptions(); }

QStringList PharmacistAuthScreenState::governorateLabels() const {
  QStringList labels;
  for (const QString& name : governorateOptions()) labels << appText(name);
  return labels;
}

QVariantMap PharmacistAuthScreenState::errors() const {
  // The rules run again on what was pressed with, so that their messages follow a change of
  // language; typing meanwhile changes nothing until the next press.
  QVariantMap found;
  if (!validated_) return found;
  const Form& form = *validated_;
  const auto note = [&found](const QString& field, const QString& message) {
    if (!message.isEmpty()) found.insert(field, message);
  };
  note(kPharmacyName, registrationNameValidator(form.pharmacyName, QStringLiteral("اسم الصيدلية")));
  note(kPharmacistName, registrationNameValidator(form.pharmacistName, QStringLiteral("اسم الصيدلي")));
  note(kPhone, registrationPhoneValidator(form.phone));
  note(kAddress, registrationAddressValidator(form.address));
  note(kAccountCode, accountCodeValidator(form.accountCode));
  note(kAccountCodeConfirmation,
       accountCodeConfirmationValidator(form.accountCodeConfirmation, form.accountCode));
  return found;
}

bool PharmacistAuthScreenState::validate() {
  // The names and the phone as they are checked and sent: without the invisible characters a
  // paste brings along (the backend refuses them in names), the phone's digits in ASCII.
  validated_ = Form{withoutInvisibleCharacters(pharmacyName_),
                    withoutInvisibleCharacters(pharmacistName_),
                    typedPhoneNumber(phone_),
                    address_,
                    accountCode_,
                    accountCodeConfirmation_};
  emit errorsChanged();
  return errors().isEmpty();
}

QUrl PharmacistAuthScreenState::loginDialog() {
  return QUrl(QStringLiteral("qrc:/Vantor/Account/account/ExistingAccountDialog.qml"));
}

file_picker::ImageLimits PharmacistAuthScreenState::imageLimits() {
  file_picker::ImageLimits limits;
  limits.maxWidth = 1600;
  limits.maxHeight = 1600;
  limits.quality = 75;
  return limits;
}

void PharmacistAuthScreenState::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  emit busyChanged();
}

void PharmacistAuthScreenState::pickPharmacyImage() {
  if (picking_) return;
  launch(pickImage());
}

QCoro::Task<> PharmacistAuthScreenState::pickImage() {
  if (!services().filePicker) co_return;
  picking_ = true;
  std::optional<file_picker::PickedImage> picked;
  try {
    picked =
        co_await guarded(services().filePicker->pickImage(file_picker::ImageSource::Gallery, imageLimits()));
  } catch (const ScreenGone&) {
    throw;
  } catch (const std::exception& error) {
    // A picker that fails changes nothing: the earlier choice stays.
    qDebug().noquote() << "no pharmacy image picked:" << error.what();
  }
  picking_ = false;
  // A cancelled pick keeps the earlier choice.
  if (!picked) co_return;
  image_ = std::move(picked);
  emit imageChosenChanged();
}

void PharmacistAuthScreenState::openPrivacyPolicy() { launch(openPolicy()); }

QCoro::Task<> PharmacistAuthScreenState::openPolicy() {
  PrivacyPolicyLinkOutcome outcome = PrivacyPolicyLinkOutcome::cannotOpen;
  if (services().urlLauncher) outcome = co_await guarded(openPrivacyPolicyLink(*services().urlLauncher));
  const QString message = privacyPolicyLinkMessage(outcome);
  if (!message.isEmpty()) showMessage(MessageBars::Kind::Plain, message);
}

void PharmacistAuthScreenState::registerPharmacy() {
  if (busy_) return;
  launch(registerAccount());
}

QCoro::Task<QString> PharmacistAuthScreenState::storePharmacyImage(QString pharmacistId, QString* url,
                                                                   QString* path) {
  const QString later = QStringLiteral(" يمكنك إضافة صورة الصيدلية لاحقاً من خيارات الصيدلي.");
  DatabaseService data(services());
  const PharmacyImageUpload upload = co_await guarded(data.uploadPharmacyImage(image_->bytes, pharmacistId));
  if (!upload.stored()) {
    if (upload.failure == PharmacyImageUploadFailure::TooLarge) {
      co_return QStringLiteral("الصورة المختارة أكبر من الحجم المسموح ولم تُحفظ.") + later;
    }
    co_return QStringLiteral("تعذر حفظ صورة الصيدلية.") + later;
  }
  bool written = false;
  try {
    const QVariantMap fields{{PharmacistProfile::pharmacyImageUrl, upload.image->url},
                             {PharmacistProfile::pharmacyImagePath, upload.image->path}};
    co_await guarded(
        services().database->set(firestore::DocumentReference(PharmacistProfile::documentPath(pharmacistId)),
                                 fields, firestore::SetMode::Merge));
    written = true;
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    qDebug().noquote() << "the pharmacy image was not written into the profile:"
                       << userFailureMessage(std::current_exception());
  }
  if (!written) {
    // The account exists and this device is signed in: the registration stands without the
    // image, and the stored picture that nothing names goes.
    try {
      co_await guarded(data.deletePharmacyImage(upload.image->path, pharmacistId));
    } catch (const ScreenGone&) {
      throw;
    } catch (...) {
      qDebug().noquote() << "an unused pharmacy image stays in storage:" << upload.image->path;
    }
    co_return QStringLiteral("تعذر حفظ صورة الصيدلية.") + later;
  }
  *url = upload.image->url;
  *path = upload.image->path;
  co_return QString();
}

QCoro::Task<> PharmacistAuthScreenState::registerAccount() {
  if (!validate()) co_return;
  if (!pledgeAccepted_ || !privacyAccepted_) {
    showMessage(MessageBars::Kind::Failure,
                appText(QStringLiteral("يجب قبول التعهد وسياسة الخصوصية لإكمال تسجيل الصيدلية.")));
    co_return;
  }
  setBusy(true);
  std::exception_ptr failure;
  try {
    const Form& form = *validated_;
    const QString pharmacyName = form.pharmacyName.trimmed();
    const QString pharmacistName = form.pharmacistName.trimmed();
    const QString phone = form.phone;
    const QString governorate = governorate_;
    const QString address = form.address.trimmed();
    const QString accountCode = form.accountCode.trimmed();
    const bool hasDelivery = hasDelivery_;
    if (accountCode != form.accountCodeConfirmation.trimmed()) {
      throw MessageFailure(QStringLiteral("رمز حساب الصيدلية غير متطابق مع التأكيد."));
    }
    const QDateTime startedAt = QDateTime::currentDateTime();

    const std::optional<geolocator::Position> position =
        co_await guarded(getCurrentPositionSafely(services().geolocator));
    if (!position) {
      throw MessageFailure(
          QStringLiteral("يرجى تفعيل الموقع والسماح للتطبيق بالوصول إليه لحساب المسافة الحقيقية للصيدلية."));
    }

    const std::optional<Json> existing =
        co_await guarded(findExistingPharmacyIdentity(pharmacyName, phone, pharmacistName, address));
    if (existing) {
      const bool suspended = existing->value("account_status", "") == "suspended";
      if (suspended) throw MessageFailure(accountSuspendedMessage());
      throw MessageFailure(QStringLiteral(
          "يوجد حساب مسجل مسبقاً بنفس البيانات. يرجى استخدام خيار امتلك حساب سابق للدخول إلى حسابك."));
    }

    Json request = Json::object();
    request["role"] = "pharmacist";
    request["profile"] = registrationProfile(pharmacyName, pharmacistName, phone, governorate, address,
                                             {position->latitude, position->longitude}, hasDelivery,
                                             startedAt, accountCode, getKeptLocalDeviceId(services()));
    const Json answer =
        co_await guarded(callVantorFunction(QStringLiteral("registerAccount"), std::move(request)));
    const QString pharmacistId = profileIdFromResult(answer);
    co_await guarded(authenticateFromServerResult(services(), answer));

    // The account exists and this device holds its session from here on: an image that is not
    // kept no longer fails the registration.
    QString imageUrl;
    QString imagePath;
    QString imageNotice;
    if (image_) imageNotice = co_await guarded(storePharmacyImage(pharmacistId, &imageUrl, &imagePath));

    LocalStore& store = *services().store;
    store.setString(keys::pharmacistUid, pharmacistId);
    store.setString(keys::pharmacyName, pharmacyName);
    store.setString(keys::pharmacistName, pharmacistName);
    store.setString(keys::pharmacistPhone, phone);
    store.setString(keys::pharmacyGovernorate, governorate);
    store.setString(keys::pharmacyAddress, address);
    store.setDouble(keys::pharmacyLatitude, position->latitude);
    store.setDouble(keys::pharmacyLongitude, position->longitude);
    store.setBool(keys::hasDelivery, hasDelivery);
    if (!imageUrl.isEmpty()) {
      store.setString(keys::pharmacyImageUrl, imageUrl);
      store.setString(keys::pharmacyImagePath, imagePath);
    }

    // Runs on after this screen has gone; it never fails.
    registerPharmacistPushNotifications(services(), pharmacistId, /*force=*/true);

    if (!imageNotice.isEmpty())
      showMessage(MessageBars::Kind::Notice, appText(imageNotice), kLongBarDuration);
    if (!isSessionKept(services()))
      showMessage(MessageBars::Kind::Notice, appText(sessionNotKeptMessage()), kLongBarDuration);
    kit().navigation()->replaceAll(routes::pharmacistHome());
    co_return;
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    failure = asModuleFailure(std::current_exception());
  }

  const QString text = appText(kRegistrationFailed + userFailureMessage(failure));
  if (accountWasCreatedDespiteLoginFailure(failure)) {
    setBusy(false);
    showMessage(MessageBars::Kind::Notice, text, kLongBarDuration);
    co_await guarded(loginExisting());
  } else {
    showMessage(MessageBars::Kind::Failure, text);
  }
  setBusy(false);
}

void PharmacistAuthScreenState::loginExistingPharmacy() {
  if (busy_) return;
  launch(loginExisting());
}

QCoro::Task<> PharmacistAuthScreenState::loginExisting() {
  const QVariant answer = co_await guarded(kit().dialogs()->open(this, loginDialog()));
  if (!answer.isValid()) co_return;
  const QVariantMap entered = answer.toMap();
  const QString name = withoutInvisibleCharacters(entered.value(QStringLiteral("name")).toString()).trimmed();
  const QString code = entered.value(QStringLiteral("code")).toString().trimmed();

  setBusy(true);
  std::exception_ptr failure;
  try {
    const Json result = co_await guarded(loginVantorAccount(services(), name, code));
    const QString pharmacistId = profileIdFromResult(result);
    co_await guarded(authenticateFromServerResult(services(), result));

    const firestore::DocumentSnapshot profile = co_await guarded(services().database->get(
        firestore::DocumentReference(PharmacistProfile::documentPath(pharmacistId))));
    if (!profile.exists()) {
      co_await guarded(signOutAndClearAuthSessionSecret(services()));
      throw MessageFailure(QStringLiteral("لم يتم العثور على حساب بهذه البيانات."));
    }
    if (isAccountSuspended(profile.data())) {
      co_await guarded(signOutAndClearAuthSessionSecret(services()));
      throw MessageFailure(accountSuspendedMessage());
    }
    savePharmacistSessionFromData(services(), pharmacistId, profile.data());

    // Runs on after this screen has gone; it never fails.
    registerPharmacistPushNotifications(services(), pharmacistId, /*force=*/true);

    if (!isSessionKept(services()))
      showMessage(MessageBars::Kind::Notice, appText(sessionNotKeptMessage()), kLongBarDuration);
    kit().navigation()->replaceAll(routes::pharmacistHome());
    co_return;
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  showMessage(MessageBars::Kind::Failure, appText(kLoginFailed + userFailureMessage(failure)));
  setBusy(false);
}

}  // namespace vantor
