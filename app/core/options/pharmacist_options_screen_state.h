// The pharmacist's options screen: the profile card, the pharmacy image, this device's duty
// state, the delivery offer, the phone and account-code changes, the contact and about dialogs,
// the service's pages and logout.
//
// The home dashboard pushes the screen with its profile map (`profile`), this device's duty
// state (`deviceOnDuty`) and itself as `logoutHooks` (a ManualLogoutHooks). The screen works on
// its own copy of the map and, on back navigation, pops with that copy plus
// `_device_is_on_duty`; a logout replaces the whole stack with the welcome screen instead.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>

#include "ui/screen_state.h"

namespace vantor {

class ConfirmingNotice;
class ContactCardState;
class ManualLogoutHooks;

namespace url_launcher {
class UrlLauncher;
}

// Opens the service's account-deletion request page. Gives the message bar to show (through
// appText): that the link is not added yet, or that it cannot be opened now; empty when a
// handler took it.
QCoro::Task<QString> openAccountDeletionLink(url_launcher::UrlLauncher& launcher, QString address);

class PharmacistOptionsScreenState : public ScreenState {
  Q_OBJECT
  QML_ELEMENT
  // What the dashboard hands over; set by the view before the screen starts.
  Q_PROPERTY(QVariantMap initialProfile READ initialProfile WRITE setInitialProfile NOTIFY initialChanged)
  Q_PROPERTY(bool initialIsOnDuty READ initialIsOnDuty WRITE setInitialIsOnDuty NOTIFY initialChanged)
  Q_PROPERTY(QObject* logoutHooks READ logoutHooks WRITE setLogoutHooks NOTIFY initialChanged)

  // The screen's own copy of the profile and what the profile card shows of it (the values
  // isolated, the phone left to right: text_utils.h).
  Q_PROPERTY(QVariantMap profile READ profile NOTIFY profileChanged)
  Q_PROPERTY(QString pharmacyName READ pharmacyName NOTIFY profileChanged)
  Q_PROPERTY(QString pharmacistName READ pharmacistName NOTIFY profileChanged)
  Q_PROPERTY(QString phone READ phone NOTIFY profileChanged)
  Q_PROPERTY(QString pharmacyImageUrl READ pharmacyImageUrl NOTIFY profileChanged)
  Q_PROPERTY(bool hasPharmacyImage READ hasPharmacyImage NOTIFY profileChanged)

  Q_PROPERTY(bool onDuty READ onDuty NOTIFY changed)
  Q_PROPERTY(bool hasDelivery READ hasDelivery NOTIFY changed)
  // One busy flag per action; each disables the control that started it.
  Q_PROPERTY(bool updatingDuty READ updatingDuty NOTIFY changed)
  Q_PROPERTY(bool savingDelivery READ savingDelivery NOTIFY changed)
  Q_PROPERTY(bool updatingImage READ updatingImage NOTIFY changed)
  Q_PROPERTY(bool savingPhone READ savingPhone NOTIFY changed)
  Q_PROPERTY(bool savingAccountCode READ savingAccountCode NOTIFY changed)
  Q_PROPERTY(bool loggingOut READ loggingOut NOTIFY changed)

  // The contact dialog's values.
  Q_PROPERTY(QString supportContactName READ supportContactName CONSTANT)
  Q_PROPERTY(QString supportPhoneNumber READ supportPhoneNumber CONSTANT)
  Q_PROPERTY(QString supportEmailAddress READ supportEmailAddress CONSTANT)

 public:
  explicit PharmacistOptionsScreenState(QObject* parent = nullptr);
  ~PharmacistOptionsScreenState() override;

  static constexpr std::chrono::milliseconds kLogoutFailureDuration{7000};
  // The picker's limits for the pharmacy image.
  static constexpr int kImageQuality = 80;
  static constexpr int kImageMaxWidth = 1600;

  QVariantMap initialProfile() const { return initialProfile_; }
  void setInitialProfile(const QVariantMap& profile);
  bool initialIsOnDuty() const { return initialIsOnDuty_; }
  void setInitialIsOnDuty(bool onDuty);
  QObject* logoutHooks() const { return logoutHooks_; }
  void setLogoutHooks(QObject* hooks);

  QVariantMap profile() const { return profile_; }
  QString pharmacyName() const;
  QString pharmacistName() const;
  QString phone() const;
  QString pharmacyImageUrl() const;
  bool hasPharmacyImage() const { return !pharmacyImagePath().isEmpty(); }

  bool onDuty() const { return isOnDuty_; }
  bool hasDelivery() const { return hasDelivery_; }
  bool updatingDuty() const { return isUpdatingDuty_; }
  bool savingDelivery() const { return isSavingDelivery_; }
  // This screen's image change or removal, or one that an earlier options screen started and
  // that is still on its way (pharmacy_image_steps.h).
  bool updatingImage() const;
  bool savingPhone() const { return isSavingPhone_; }
  bool savingAccountCode() const { return isSavingAccountCode_; }
  bool loggingOut() const { return isLoggingOut_; }

  QString supportContactName() const;
  QString supportPhoneNumber() const;
  QString supportEmailAddress() const;

  // The profile identifier as the duty, delivery, phone, account-code and logout actions use
  // it, and trimmed as the image actions use it.
  QString profileId() const;
  QString pharmacyProfileId() const { return profileId().trimmed(); }
  QString pharmacyImagePath() const;

  // What back navigation hands the dashboard.
  QVariantMap resultMap() const;

  // The duty switch.
  Q_INVOKABLE void setDutyStatus(bool onDuty);
  // The delivery switch: shows the value at once and saves it.
  Q_INVOKABLE void setDelivery(bool hasDelivery);
  // The image card.
  Q_INVOKABLE void changePharmacyImage();
  Q_INVOKABLE void removePharmacyImage();
  // The profile card's buttons.
  Q_INVOKABLE void showEditPhoneDialog();
  Q_INVOKABLE void showEditAccountCodeDialog();
  // The phone dialog's "حفظ": true when the entry passes (read as typedPhoneNumber reads it: the
  // three digit sets, invisible characters dropped); otherwise its problem shows in a red bar and
  // the dialog stays.
  Q_INVOKABLE bool acceptPhoneEntry(const QString& entry);
  // The account-code dialog's "حفظ", in the same way.
  Q_INVOKABLE bool acceptAccountCodeEntry(const QString& code, const QString& confirmation);
  // The tiles.
  Q_INVOKABLE void showContactDialog();
  Q_INVOKABLE void openPrivacyPolicy();
  Q_INVOKABLE void showAboutAppDialog();
  Q_INVOKABLE void openAccountDeletionPage();
  Q_INVOKABLE void logoutPharmacist();
  // The contact dialog's actions; the dialog stays open.
  Q_INVOKABLE void copySupportPhoneNumber();
  Q_INVOKABLE void copySupportEmailAddress();
  Q_INVOKABLE void openWhatsApp();
  Q_INVOKABLE void openOfficialWebsite();
  // Every way back to the dashboard (the back button, the system's back): pops with the result
  // map. Refused while a logout runs.
  Q_INVOKABLE void goBack();

 signals:
  void initialChanged();
  void profileChanged();
  void changed();

 protected:
  void start() override;

 private:
  QCoro::Task<> refreshProfileFromServer();
  QCoro::Task<> changeDutyStatus(bool onDuty);
  QCoro::Task<> saveDeliverySettings(bool previous);
  QCoro::Task<> changePharmacyImageTask();
  QCoro::Task<> removePharmacyImageTask();
  // Waits out an image step, which runs to its end whatever becomes of the screen, then says how
  // it went on a screen that is still there.
  QCoro::Task<> finishImageStep(QCoro::Task<> work, ConfirmingNotice notice, QString failurePrefix,
                                QString success);
  QCoro::Task<> editPhoneTask();
  QCoro::Task<> editAccountCodeTask();
  QCoro::Task<> logoutTask();
  QCoro::Task<> openWhatsAppTask();
  QCoro::Task<> openOfficialWebsiteTask();
  QCoro::Task<> openPrivacyPolicyTask();
  QCoro::Task<> openAccountDeletionTask();

  // Profile entries the screen changed itself, so that a refresh that read the document before
  // the change does not put the old value back.
  void setProfileEntry(const QString& key, const QVariant& value);
  bool changedSince(const QString& key, std::uint64_t mark) const;

  // Writes to the local store, unless a logout has begun; a write that fails is only logged (the
  // backend already holds the change).
  template <typename Write>
  void storeLocally(const char* what, Write write);

  ManualLogoutHooks* hooks() const;
  void setFlag(bool& flag, bool value);
  void showFailureLine(const QString& prefix, const std::exception_ptr& failure);
  void showPlain(const QString& text);
  // The image the document now holds (empty: none), in the profile card.
  void showStoredImage(const QString& url, const QString& path);
  // Image work of an earlier screen ran or ended.
  void imageWorkChanged();

  QVariantMap initialProfile_;
  bool initialIsOnDuty_ = false;
  QPointer<QObject> logoutHooks_;

  QVariantMap profile_;
  bool isOnDuty_ = false;
  bool hasDelivery_ = false;
  bool isUpdatingDuty_ = false;
  bool isSavingDelivery_ = false;
  bool isUpdatingImage_ = false;
  // Image work of an earlier screen was on its way: its end brings the profile anew.
  bool waitingForImageWork_ = false;
  bool isSavingPhone_ = false;
  bool isSavingAccountCode_ = false;
  bool isLoggingOut_ = false;

  // Incremented by every duty change: a refresh applies only when none started meanwhile.
  std::uint64_t profileRefreshGeneration_ = 0;
  std::uint64_t changeCounter_ = 0;
  QHash<QString, std::uint64_t> changedAt_;

  std::unique_ptr<ContactCardState> contact_;
};

}  // namespace vantor
