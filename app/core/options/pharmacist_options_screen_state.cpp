#include "core/options/pharmacist_options_screen_state.h"

#include <QClipboard>
#include <QDateTime>
#include <QDebug>
#include <QGuiApplication>
#include <QUrl>

#include "core/app_translations.h"
#include "core/data/action_outcomes.h"
#include "core/data/database_service.h"
#include "core/date_utils.h"
#include "core/functions/error_messages.h"
#include "core/functions/failures.h"
#include "core/functions/function_transport.h"
#include "core/notify/contact_card_state.h"
#include "core/notify/contact_links.h"
#include "core/options/manual_logout_hooks.h"
#include "core/options/pharmacist_options_rules.h"
#include "core/options/pharmacy_image_steps.h"
#include "core/routes.h"
#include "core/session/device_session.h"
#include "core/session/pharmacist_profile.h"
#include "core/session/push_registration.h"
#include "core/session/store_keys.h"
#include "core/text_utils.h"
#include "core/vantor_app.h"
#include "ui/failures.h"
#include "ui/local_store.h"
#include "vantor/backend/auth.h"
#include "vantor/build_settings.h"
#include "vantor/file_picker/file_picker.h"
#include "vantor/firestore/firestore.h"
#include "vantor/url_launcher/url_launcher.h"

namespace vantor {

namespace {

using Kind = MessageBars::Kind;

QUrl dialog(const char* file) {
  return QUrl(QStringLiteral("qrc:/Vantor/Account/options/") + QString::fromLatin1(file));
}

bool answerIsTrue(const Json& answer, const char* key) {
  const auto found = answer.find(key);
  return found != answer.end() && found->is_boolean() && found->get<bool>();
}

QString textEntry(const QVariantMap& profile, QLatin1String key) {
  const QVariant value = profile.value(key);
  return value.metaType() == QMetaType::fromType<QString>() ? value.toString() : QString();
}

// An entry shown as written, isolated (`shown`) from the text around it, or the placeholder when
// it is absent or blank.
QString shownOr(const QVariantMap& profile, QLatin1String key, const char* placeholder,
                QString (*shown)(const QString&) = isolatedText) {
  const QString text = textEntry(profile, key).trimmed();
  return text.isEmpty() ? QString::fromUtf8(placeholder) : shown(text);
}

firestore::DocumentReference pharmacistDocument(const Services& services, const QString& id) {
  return services.database->doc(PharmacistProfile::documentPath(id));
}

// The device's duty state as the server holds it, when it is `onDuty`: the answer of the duty
// query, which carries the pharmacy's state too.
QCoro::Task<std::optional<Json>> dutyHeld(bool onDuty) {
  const Json answer =
      co_await callVantorFunction(QStringLiteral("getPharmacistDeviceDutyStatus"), Json::object());
  if (answerIsTrue(answer, "deviceIsOnDuty") != onDuty) co_return std::nullopt;
  co_return answer;
}

// The phone number as the pharmacist document holds it, when it is the one sent.
QCoro::Task<std::optional<QString>> phoneHeld(firestore::Firestore* database,
                                              firestore::DocumentReference profile, QString phone) {
  const firestore::DocumentSnapshot now = co_await readAsAllowed(*database, std::move(profile));
  const QString held = now.data().value(PharmacistProfile::pharmacistPhone).toString().trimmed();
  if (!now.exists() || held != phone.trimmed()) co_return std::nullopt;
  co_return held;
}

// The account code is kept where only the backend reads it. Setting the same code again is
// refused as "already-exists" when it is the code in force, and otherwise sets it now: either
// way the account holds it.
QCoro::Task<bool> accountCodeHeld(Services services, QString pharmacistId, QString code) {
  try {
    DatabaseService database(services);
    co_await database.updatePharmacistAccountCode(pharmacistId, code);
  } catch (...) {
    if (_firebaseErrorCode(asModuleFailure(std::current_exception())) != QLatin1String("already-exists"))
      throw;
  }
  co_return true;
}

}  // namespace

QCoro::Task<QString> openAccountDeletionLink(url_launcher::UrlLauncher& launcher, QString address) {
  const QString trimmed = address.trimmed();
  if (trimmed.isEmpty()) co_return appText(QStringLiteral("رابط طلب حذف الحساب غير مضاف بعد."));
  const QUrl link(trimmed, QUrl::StrictMode);
  if (link.isValid() && !link.scheme().isEmpty()) {
    try {
      if (co_await launcher.launch(link)) co_return QString();
    } catch (const std::exception& error) {
      qDebug().noquote() << "the account-deletion page did not open:" << error.what();
    }
  }
  co_return appText(QStringLiteral("تعذر فتح صفحة طلب حذف الحساب حالياً."));
}

PharmacistOptionsScreenState::PharmacistOptionsScreenState(QObject* parent) : ScreenState(parent) {
  connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, this,
          &PharmacistOptionsScreenState::profileChanged);
  connect(&PharmacyImageWork::instance(), &PharmacyImageWork::runningChanged, this,
          &PharmacistOptionsScreenState::imageWorkChanged);
}

PharmacistOptionsScreenState::~PharmacistOptionsScreenState() = default;

void PharmacistOptionsScreenState::setInitialProfile(const QVariantMap& profile) {
  initialProfile_ = profile;
  emit initialChanged();
}

void PharmacistOptionsScreenState::setInitialIsOnDuty(bool onDuty) {
  initialIsOnDuty_ = onDuty;
  emit initialChanged();
}

void PharmacistOptionsScreenState::setLogoutHooks(QObject* hooks) {
  logoutHooks_ = hooks;
  emit initialChanged();
}

void PharmacistOptionsScreenState::start() {
  profile_ = initialProfile_;
  isOnDuty_ = initialIsOnDuty_;
  hasDelivery_ = isBooleanTrue(profile_.value(PharmacistProfile::hasDelivery));
  contact_ = std::make_unique<ContactCardState>(*services().urlLauncher);
  waitingForImageWork_ = PharmacyImageWork::instance().running(pharmacyProfileId());
  emit profileChanged();
  emit changed();
  launch(refreshProfileFromServer());
}

bool PharmacistOptionsScreenState::updatingImage() const {
  return isUpdatingImage_ || PharmacyImageWork::instance().running(pharmacyProfileId());
}

void PharmacistOptionsScreenState::imageWorkChanged() {
  emit changed();
  if (!attached() || isUpdatingImage_) return;
  const bool running = PharmacyImageWork::instance().running(pharmacyProfileId());
  // The earlier screen's change or removal ended: the document holds its outcome.
  if (waitingForImageWork_ && !running) launch(refreshProfileFromServer());
  waitingForImageWork_ = running;
}

// ---- what the screen shows ----

QString PharmacistOptionsScreenState::pharmacyName() const {
  return shownOr(profile_, PharmacistProfile::pharmacyName, "صيدلية غير محددة");
}
QString PharmacistOptionsScreenState::pharmacistName() const {
  return shownOr(profile_, PharmacistProfile::pharmacistName, "غير محدد");
}
QString PharmacistOptionsScreenState::phone() const {
  return shownOr(profile_, PharmacistProfile::pharmacistPhone, "غير محدد", isolatedPhone);
}
QString PharmacistOptionsScreenState::pharmacyImageUrl() const {
  return textEntry(profile_, PharmacistProfile::pharmacyImageUrl).trimmed();
}
QString PharmacistOptionsScreenState::supportContactName() const {
  return QString::fromUtf8(settings::supportContactName);
}
QString PharmacistOptionsScreenState::supportPhoneNumber() const {
  return QString::fromUtf8(settings::supportPhoneNumber);
}
QString PharmacistOptionsScreenState::supportEmailAddress() const {
  return QString::fromUtf8(settings::supportEmailAddress);
}

QString PharmacistOptionsScreenState::profileId() const {
  return profile_.value(PharmacistProfile::pharmacistUid).toString();
}

QString PharmacistOptionsScreenState::pharmacyImagePath() const {
  return textEntry(profile_, PharmacistProfile::pharmacyImagePath).trimmed();
}

QVariantMap PharmacistOptionsScreenState::resultMap() const { return optionsResultMap(profile_, isOnDuty_); }

// ---- helpers ----

void PharmacistOptionsScreenState::setProfileEntry(const QString& key, const QVariant& value) {
  profile_.insert(key, value);
  changedAt_.insert(key, ++changeCounter_);
}

bool PharmacistOptionsScreenState::changedSince(const QString& key, std::uint64_t mark) const {
  return changedAt_.value(key, 0) > mark;
}

template <typename Write>
void PharmacistOptionsScreenState::storeLocally(const char* what, Write write) {
  // Logout clears the stored session; nothing may put a piece of it back meanwhile.
  if (isLoggingOut_) return;
  LocalStore& store = *services().store;
  write(store);
  // The backend holds the change already; a copy the disk refused is only logged.
  if (!store.saved()) qDebug().noquote() << "the local copy of" << what << "is not on the disk";
}

ManualLogoutHooks* PharmacistOptionsScreenState::hooks() const {
  return logoutHooks_ ? qobject_cast<ManualLogoutHooks*>(logoutHooks_.data()) : nullptr;
}

void PharmacistOptionsScreenState::setFlag(bool& flag, bool value) {
  if (flag == value) return;
  flag = value;
  emit changed();
}

void PharmacistOptionsScreenState::showFailureLine(const QString& prefix, const std::exception_ptr& failure) {
  const QString reason = userFailureMessage(failure);
  qDebug().noquote() << prefix + reason << "(" + failureText(failure) + ")";
  showMessage(Kind::Failure, appText(prefix + reason));
}

void PharmacistOptionsScreenState::showPlain(const QString& text) {
  if (!text.isEmpty()) showMessage(Kind::Plain, text);
}

// ---- the profile refresh ----

QCoro::Task<> PharmacistOptionsScreenState::refreshProfileFromServer() {
  const QString id = profileId();
  if (id.isEmpty()) co_return;
  const std::uint64_t generation = profileRefreshGeneration_;
  const std::uint64_t mark = changeCounter_;

  QVariantMap data;
  try {
    const firestore::DocumentSnapshot snapshot =
        co_await guarded(services().database->get(pharmacistDocument(services(), id)));
    if (!snapshot.exists()) co_return;
    data = snapshot.data();
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    qDebug().noquote() << "the pharmacist's document was not read:" << failureText(std::current_exception());
    co_return;
  }

  // A failed read says nothing about this device: the screen keeps the state it was handed.
  std::optional<bool> deviceIsOnDuty;
  try {
    const Json answer =
        co_await guarded(callVantorFunction(QStringLiteral("getPharmacistDeviceDutyStatus"), Json::object()));
    deviceIsOnDuty = answerIsTrue(answer, "deviceIsOnDuty");
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    qDebug().noquote() << QStringLiteral("تعذر قراءة حالة دوام هذا الجهاز: ") +
                              userFailureMessage(std::current_exception());
  }

  if (profileRefreshGeneration_ != generation || isUpdatingDuty_) co_return;

  for (auto it = data.cbegin(); it != data.cend(); ++it) {
    if (!changedSince(it.key(), mark)) profile_.insert(it.key(), it.value());
  }
  if (deviceIsOnDuty) isOnDuty_ = *deviceIsOnDuty;
  // A delivery value the pharmacist chose since the document was read stays.
  const bool deliveryFromDocument = !changedSince(PharmacistProfile::hasDelivery, mark) && !isSavingDelivery_;
  if (deliveryFromDocument) hasDelivery_ = isBooleanTrue(profile_.value(PharmacistProfile::hasDelivery));
  emit profileChanged();
  emit changed();

  storeLocally("the operational settings", [&](LocalStore& store) {
    if (deviceIsOnDuty) store.setBool(keys::isOnDuty, isOnDuty_);
    if (deliveryFromDocument) store.setBool(keys::hasDelivery, hasDelivery_);
  });
}

// ---- duty ----

void PharmacistOptionsScreenState::setDutyStatus(bool onDuty) {
  if (profileId().isEmpty() || isUpdatingDuty_ || isLoggingOut_) return;
  launch(changeDutyStatus(onDuty));
}

QCoro::Task<> PharmacistOptionsScreenState::changeDutyStatus(bool onDuty) {
  const QString id = profileId();
  const std::uint64_t generation = ++profileRefreshGeneration_;
  setFlag(isUpdatingDuty_, true);
  try {
    DatabaseService database(services());
    const ValueCheck<Json> held = [onDuty] { return dutyHeld(onDuty); };
    QCoro::Task<Json> outcome =
        confirmedOutcome<Json>(*this, database.setPharmacistDutyStatus(id, onDuty), held);
    const Json answer = co_await guarded(std::move(outcome));
    const Json confirmation =
        co_await guarded(callVantorFunction(QStringLiteral("getPharmacistDeviceDutyStatus"), Json::object()));
    if (answerIsTrue(confirmation, "deviceIsOnDuty") != onDuty) {
      throw VantorClientException(QStringLiteral("duty-status-not-confirmed"),
                                  QStringLiteral("لم يؤكد الخادم حالة دوام هذا الجهاز."));
    }
    if (onDuty) co_await guarded(registerPharmacistPushNotifications(services(), id, /*force=*/true));
    storeLocally("the duty state", [&](LocalStore& store) { store.setBool(keys::isOnDuty, onDuty); });

    if (profileRefreshGeneration_ == generation) {
      isOnDuty_ = onDuty;
      setProfileEntry(PharmacistProfile::isOnDuty, answerIsTrue(answer, "pharmacyIsOnDuty"));
      emit profileChanged();
      emit changed();
      if (onDuty) {
        showMessage(Kind::Success, appText(QStringLiteral("بدأ وقت الدوام. ستصلك إشعارات الطلبات الجديدة.")));
      } else {
        showMessage(Kind::Notice,
                    appText(QStringLiteral("انتهى وقت الدوام. تم إيقاف إشعارات الطلبات خارج التطبيق.")));
      }
    }
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    showFailureLine(QStringLiteral("فشل تحديث حالة الدوام: "), std::current_exception());
  }
  setFlag(isUpdatingDuty_, false);
}

// ---- delivery ----

void PharmacistOptionsScreenState::setDelivery(bool hasDelivery) {
  if (hasDelivery == hasDelivery_ || isSavingDelivery_ || isLoggingOut_) return;
  const bool previous = hasDelivery_;
  hasDelivery_ = hasDelivery;
  changedAt_.insert(PharmacistProfile::hasDelivery, ++changeCounter_);
  emit changed();
  launch(saveDeliverySettings(previous));
}

QCoro::Task<> PharmacistOptionsScreenState::saveDeliverySettings(bool previous) {
  const QString id = profileId();
  if (id.isEmpty()) co_return;
  const bool value = hasDelivery_;
  setFlag(isSavingDelivery_, true);
  try {
    QVariantMap fields;
    fields.insert(PharmacistProfile::hasDelivery, value);
    fields.insert(PharmacistProfile::deliveryUpdatedAt, localIsoTimestamp(QDateTime::currentDateTime()));
    const firestore::DocumentReference document = pharmacistDocument(services(), id);
    const OutcomeCheck saved = writtenFieldsCheck(*services().database, document, fields);
    QCoro::Task<> outcome = confirmedOutcome(
        *this, writeAction(services().database->set(document, fields, firestore::SetMode::Merge)), saved);
    co_await guarded(std::move(outcome));
    storeLocally("the delivery offer", [&](LocalStore& store) { store.setBool(keys::hasDelivery, value); });
    setProfileEntry(PharmacistProfile::hasDelivery, value);
    emit profileChanged();
    showMessage(Kind::Success, appText(QStringLiteral("تم حفظ إعدادات التوصيل")));
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    // Not saved: the switch shows what the pharmacy still offers.
    hasDelivery_ = previous;
    emit changed();
    showFailureLine(QStringLiteral("فشل حفظ إعدادات التوصيل: "), std::current_exception());
  }
  setFlag(isSavingDelivery_, false);
}

// ---- the pharmacy image ----

void PharmacistOptionsScreenState::changePharmacyImage() {
  if (updatingImage() || isLoggingOut_ || pharmacyProfileId().isEmpty()) return;
  launch(changePharmacyImageTask());
}

void PharmacistOptionsScreenState::showStoredImage(const QString& url, const QString& path) {
  setProfileEntry(PharmacistProfile::pharmacyImageUrl, url);
  setProfileEntry(PharmacistProfile::pharmacyImagePath, path);
  emit profileChanged();
}

QCoro::Task<> PharmacistOptionsScreenState::changePharmacyImageTask() {
  const QString id = pharmacyProfileId();
  // Only the gallery: no other source is offered.
  file_picker::ImageLimits limits;
  limits.maxWidth = kImageMaxWidth;
  limits.quality = kImageQuality;
  const std::optional<file_picker::PickedImage> picked =
      co_await guarded(services().filePicker->pickImage(file_picker::ImageSource::Gallery, limits));
  if (!picked || updatingImage() || isLoggingOut_) co_return;

  setFlag(isUpdatingImage_, true);
  // From here the backend's steps run to their end even when the screen goes meanwhile; only
  // what the screen shows is left out then.
  const QPointer<PharmacistOptionsScreenState> alive(this);
  std::function<void(const StoredPharmacyImage&)> shown = [alive](const StoredPharmacyImage& image) {
    if (alive) alive->showStoredImage(image.url, image.path);
  };
  const ConfirmingNotice notice(*this);
  co_await finishImageStep(
      withoutResult(changeStoredPharmacyImage(services(), id, picked->bytes, pharmacyImagePath(),
                                              std::move(shown), notice.hooks(false))),
      notice, QStringLiteral("تعذر حفظ صورة الصيدلية: "),
      QStringLiteral("تم تحديث الصورة الرسمية للصيدلية وستظهر للمريض مع ردك."));
}

QCoro::Task<> PharmacistOptionsScreenState::finishImageStep(QCoro::Task<> work, ConfirmingNotice notice,
                                                            QString failurePrefix, QString success) {
  const QPointer<PharmacistOptionsScreenState> alive(this);
  std::exception_ptr failure;
  try {
    co_await std::move(work);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  notice.withdraw();
  if (failure)
    showFailureLine(failurePrefix, failure);
  else
    showMessage(Kind::Success, appText(success));
  setFlag(isUpdatingImage_, false);
}

void PharmacistOptionsScreenState::removePharmacyImage() {
  if (updatingImage() || isLoggingOut_ || pharmacyProfileId().isEmpty() || pharmacyImagePath().isEmpty())
    return;
  launch(removePharmacyImageTask());
}

QCoro::Task<> PharmacistOptionsScreenState::removePharmacyImageTask() {
  QVariantMap question;
  question.insert(QStringLiteral("title"), appText(QStringLiteral("حذف الصورة الرسمية؟")));
  question.insert(QStringLiteral("text"),
                  appText(QStringLiteral("سيعود شعار Vantor الافتراضي ليظهر للصيدلي وللمريض.")));
  question.insert(QStringLiteral("cancelText"), appText(QStringLiteral("إلغاء")));
  question.insert(QStringLiteral("confirmText"), appText(QStringLiteral("حذف الصورة")));
  question.insert(QStringLiteral("destructive"), true);
  const bool confirmed = co_await guarded(kit().dialogs()->confirm(this, question));
  if (!confirmed || updatingImage() || isLoggingOut_) co_return;
  const QString id = pharmacyProfileId();
  const QString oldUrl = textEntry(profile_, PharmacistProfile::pharmacyImageUrl);
  const QString oldPath = pharmacyImagePath();
  if (id.isEmpty() || oldPath.isEmpty()) co_return;

  setFlag(isUpdatingImage_, true);
  // As for a change: the backend's steps finish whatever becomes of the screen.
  const QPointer<PharmacistOptionsScreenState> alive(this);
  std::function<void()> forgotten = [alive] {
    if (alive) alive->showStoredImage(QString(), QString());
  };
  const ConfirmingNotice notice(*this);
  co_await finishImageStep(
      removeStoredPharmacyImage(services(), id, oldUrl, oldPath, std::move(forgotten), notice.hooks(false)),
      notice, QStringLiteral("تعذر حذف صورة الصيدلية: "),
      QStringLiteral("تمت إزالة الصورة الرسمية وسيظهر الشعار الافتراضي للمريض."));
}

// ---- phone and account code ----

bool PharmacistOptionsScreenState::acceptPhoneEntry(const QString& entry) {
  const QString problem = phoneEntryProblem(typedPhoneNumber(entry));
  if (problem.isEmpty()) return true;
  showMessage(Kind::Failure, problem);
  return false;
}

bool PharmacistOptionsScreenState::acceptAccountCodeEntry(const QString& code, const QString& confirmation) {
  const QString problem = accountCodeEntryProblem(code, confirmation);
  if (problem.isEmpty()) return true;
  showMessage(Kind::Failure, problem);
  return false;
}

void PharmacistOptionsScreenState::showEditPhoneDialog() {
  if (profileId().isEmpty() || isSavingPhone_ || isLoggingOut_) return;
  launch(editPhoneTask());
}

QCoro::Task<> PharmacistOptionsScreenState::editPhoneTask() {
  QVariantMap properties;
  properties.insert(QStringLiteral("options"), QVariant::fromValue<QObject*>(this));
  properties.insert(QStringLiteral("phone"), textEntry(profile_, PharmacistProfile::pharmacistPhone));
  const QVariant answer =
      co_await guarded(kit().dialogs()->open(this, dialog("EditPhoneDialog.qml"), properties));
  // Sent as it was checked: ASCII digits, without what a paste brought along unseen.
  const QString entered = typedPhoneNumber(answer.toString());
  const QString id = profileId();
  if (entered.isEmpty() || id.isEmpty() || isSavingPhone_ || isLoggingOut_) co_return;

  setFlag(isSavingPhone_, true);
  try {
    DatabaseService database(services());
    const ValueCheck<QString> held = [documents = services().database,
                                      document = pharmacistDocument(services(), id),
                                      entered] { return phoneHeld(documents, document, entered); };
    QCoro::Task<QString> outcome =
        confirmedOutcome<QString>(*this, database.updatePharmacistPhone(id, entered), held);
    const QString stored = co_await guarded(std::move(outcome));
    // The backend holds the new number from here on, whatever becomes of the local copy.
    storeLocally("the phone number",
                 [&](LocalStore& store) { store.setString(keys::pharmacistPhone, stored); });
    setProfileEntry(PharmacistProfile::pharmacistPhone, stored);
    emit profileChanged();
    showMessage(Kind::Success, appText(QStringLiteral("تم تحديث رقم الهاتف")));
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    const std::exception_ptr failure = asModuleFailure(std::current_exception());
    const QString reason = _firebaseErrorCode(failure) == QLatin1String("already-exists")
                               ? QStringLiteral("رقم الهاتف مستخدم في حساب آخر.")
                               : userFailureMessage(failure);
    showMessage(Kind::Failure, appText(QStringLiteral("فشل تحديث رقم الهاتف: ") + reason));
  }
  setFlag(isSavingPhone_, false);
}

void PharmacistOptionsScreenState::showEditAccountCodeDialog() {
  if (profileId().isEmpty() || isSavingAccountCode_ || isLoggingOut_) return;
  launch(editAccountCodeTask());
}

QCoro::Task<> PharmacistOptionsScreenState::editAccountCodeTask() {
  QVariantMap properties;
  properties.insert(QStringLiteral("options"), QVariant::fromValue<QObject*>(this));
  QString code =
      (co_await guarded(kit().dialogs()->open(this, dialog("EditAccountCodeDialog.qml"), properties)))
          .toString()
          .trimmed();
  const QString id = profileId();
  if (code.isEmpty() || id.isEmpty() || isSavingAccountCode_ || isLoggingOut_) co_return;

  setFlag(isSavingAccountCode_, true);
  try {
    DatabaseService database(services());
    const OutcomeCheck held = [services = services(), id, code] {
      return accountCodeHeld(services, id, code);
    };
    QCoro::Task<> outcome = confirmedOutcome(*this, database.updatePharmacistAccountCode(id, code), held);
    co_await guarded(std::move(outcome));
    code.clear();
    showMessage(Kind::Success, appText(QStringLiteral("تم تحديث رمز الحساب")));
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    const std::exception_ptr failure = asModuleFailure(std::current_exception());
    const QString reason = _firebaseErrorCode(failure) == QLatin1String("already-exists")
                               ? QStringLiteral("رمز الحساب مستخدم مسبقاً. اختر رمزاً مختلفاً.")
                               : userFailureMessage(failure);
    showMessage(Kind::Failure, appText(QStringLiteral("فشل تحديث رمز الحساب: ") + reason));
  }
  setFlag(isSavingAccountCode_, false);
}

// ---- contact, pages, about ----

void PharmacistOptionsScreenState::showContactDialog() {
  QVariantMap properties;
  properties.insert(QStringLiteral("options"), QVariant::fromValue<QObject*>(this));
  kit().dialogs()->open(this, dialog("ContactDialog.qml"), properties);
}

void PharmacistOptionsScreenState::copySupportPhoneNumber() {
  QGuiApplication::clipboard()->setText(supportPhoneNumber());
  showPlain(appText(QStringLiteral("تم نسخ الرقم")));
}

void PharmacistOptionsScreenState::copySupportEmailAddress() { showPlain(contact_->copyEmail()); }

void PharmacistOptionsScreenState::openWhatsApp() { launch(openWhatsAppTask()); }

QCoro::Task<> PharmacistOptionsScreenState::openWhatsAppTask() {
  const LinkOutcome outcome = co_await guarded(contact_->openWhatsApp());
  if (outcome != LinkOutcome::opened)
    qDebug().noquote() << "WhatsApp did not open for the administration's number";
}

void PharmacistOptionsScreenState::openOfficialWebsite() { launch(openOfficialWebsiteTask()); }

QCoro::Task<> PharmacistOptionsScreenState::openOfficialWebsiteTask() {
  bool opened = false;
  try {
    const QUrl site(QString::fromUtf8(settings::officialWebsiteUrl).trimmed(), QUrl::StrictMode);
    if (site.isValid() && !site.scheme().isEmpty())
      opened = co_await guarded(services().urlLauncher->launch(site));
  } catch (const ScreenGone&) {
    throw;
  } catch (const std::exception& error) {
    qDebug().noquote() << "the official website did not open:" << error.what();
  }
  if (!opened) showPlain(appText(QStringLiteral("تعذر فتح الموقع الرسمي حالياً.")));
}

void PharmacistOptionsScreenState::openPrivacyPolicy() { launch(openPrivacyPolicyTask()); }

QCoro::Task<> PharmacistOptionsScreenState::openPrivacyPolicyTask() {
  PrivacyPolicyLinkOutcome outcome = PrivacyPolicyLinkOutcome::cannotOpen;
  try {
    outcome = co_await guarded(openPrivacyPolicyLink(*services().urlLauncher));
  } catch (const ScreenGone&) {
    throw;
  } catch (const std::exception& error) {
    qDebug().noquote() << "the privacy policy did not open:" << error.what();
  }
  showPlain(privacyPolicyLinkMessage(outcome));
}

void PharmacistOptionsScreenState::openAccountDeletionPage() { launch(openAccountDeletionTask()); }

QCoro::Task<> PharmacistOptionsScreenState::openAccountDeletionTask() {
  showPlain(co_await guarded(
      openAccountDeletionLink(*services().urlLauncher, QString::fromUtf8(settings::accountDeletionUrl))));
}

void PharmacistOptionsScreenState::showAboutAppDialog() {
  QVariantMap properties;
  properties.insert(QStringLiteral("text"), aboutAppText(programVersion()));
  kit().dialogs()->open(this, dialog("AboutDialog.qml"), properties);
}

// ---- logout ----

void PharmacistOptionsScreenState::logoutPharmacist() {
  if (isLoggingOut_) return;
  launch(logoutTask());
}

QCoro::Task<> PharmacistOptionsScreenState::logoutTask() {
  const QVariant answer = co_await guarded(kit().dialogs()->open(this, dialog("LogoutDialog.qml")));
  if (!answer.toBool() || isLoggingOut_) co_return;
  const QString id = profileId();
  if (id.isEmpty()) co_return;

  setFlag(isLoggingOut_, true);
  if (ManualLogoutHooks* dashboard = hooks()) dashboard->beforeManualLogout();
  try {
    co_await guarded(logoutVantorDeviceSession(services(), id));
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    qDebug().noquote() << QStringLiteral("تعذر إنهاء جلسة الجهاز في الخادم: ") +
                              userFailureMessage(std::current_exception());
    setFlag(isLoggingOut_, false);
    if (ManualLogoutHooks* dashboard = hooks()) dashboard->manualLogoutFailed();
    showMessage(
        Kind::Failure,
        appText(QStringLiteral("تعذر تسجيل الخروج الآمن. تحقق من الإنترنت ثم أعد المحاولة؛ لا يمكن فتح "
                               "الحساب على جهاز آخر قبل نجاح الخروج.")),
        kLogoutFailureDuration);
    co_return;
  }

  // The device's session has ended at the backend: what the device keeps of it goes now, even
  // should the screen go meanwhile. Only the services (the kit's, which outlive every screen)
  // are used from here on.
  Services services = this->services();
  Navigator* navigation = kit().navigation();
  const QPointer<PharmacistOptionsScreenState> alive(this);
  co_await unregisterPharmacistPushNotifications(id);
  bool cleared = true;
  try {
    co_await clearPharmacistLocalSession(services);
  } catch (const std::exception& error) {
    qDebug().noquote() << QStringLiteral("تعذر تنظيف بعض بيانات الجلسة المحلية: ") +
                              QString::fromUtf8(error.what());
    cleared = false;
  }
  if (!cleared) {
    try {
      co_await services.auth->signOut();
    } catch (...) {
    }
  }
  if (alive) navigation->replaceAll(routes::welcome());
}

void PharmacistOptionsScreenState::goBack() {
  if (isLoggingOut_) return;
  kit().navigation()->pop(resultMap());
}

}  // namespace vantor
