// Registration of a new pharmacy and login with an existing account, on one screen. Both end
// with this device signed in and the dashboard in place of the whole navigation stack.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <optional>

#include "ui/screen_state.h"
#include "vantor/file_picker/file_picker.h"

namespace vantor {

class PharmacistAuthScreenState : public ScreenState {
  Q_OBJECT
  QML_ELEMENT
  // The form's fields, as the user typed them; the view writes them.
  Q_PROPERTY(QString pharmacyName MEMBER pharmacyName_ NOTIFY formChanged)
  Q_PROPERTY(QString pharmacistName MEMBER pharmacistName_ NOTIFY formChanged)
  Q_PROPERTY(QString phone MEMBER phone_ NOTIFY formChanged)
  Q_PROPERTY(QString governorate READ governorate WRITE setGovernorate NOTIFY formChanged)
  Q_PROPERTY(QString address MEMBER address_ NOTIFY formChanged)
  Q_PROPERTY(QString accountCode MEMBER accountCode_ NOTIFY formChanged)
  Q_PROPERTY(QString accountCodeConfirmation MEMBER accountCodeConfirmation_ NOTIFY formChanged)
  Q_PROPERTY(bool hasDelivery MEMBER hasDelivery_ NOTIFY formChanged)
  Q_PROPERTY(bool pledgeAccepted MEMBER pledgeAccepted_ NOTIFY formChanged)
  Q_PROPERTY(bool privacyAccepted MEMBER privacyAccepted_ NOTIFY formChanged)
  // The governorates: the stored values, and their names in the language in force.
  Q_PROPERTY(QStringList governorates READ governorates CONSTANT)
  Q_PROPERTY(QStringList governorateLabels READ governorateLabels NOTIFY languageChanged)
  // The rules' messages of the last press of the register button, by field name (pharmacyName,
  // pharmacistName, phone, address, accountCode, accountCodeConfirmation); a field that passed
  // has none.
  Q_PROPERTY(QVariantMap errors READ errors NOTIFY errorsChanged)
  Q_PROPERTY(bool imageChosen READ imageChosen NOTIFY imageChosenChanged)
  // A registration or a login runs: the form gives way to a progress indicator.
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

 public:
  using ScreenState::ScreenState;

  QString governorate() const { return governorate_; }
  void setGovernorate(const QString& governorate);
  QStringList governorates() const;
  QStringList governorateLabels() const;
  QVariantMap errors() const;
  bool imageChosen() const { return image_.has_value(); }
  bool busy() const { return busy_; }

  // The image button: a picture from the picture files, scaled down to the limits below.
  Q_INVOKABLE void pickPharmacyImage();
  // The register button.
  Q_INVOKABLE void registerPharmacy();
  // The existing-account button: the login dialog, then the login.
  Q_INVOKABLE void loginExistingPharmacy();
  // The consent row's label and link.
  Q_INVOKABLE void openPrivacyPolicy();

  // Runs every field rule and shows their messages; true when all passed.
  bool validate();

  // The login dialog.
  static QUrl loginDialog();

  // The picture the form asks the picker for: quality 75, at most 1600 pixels either way, which
  // keeps every picture far below the upload's size limit.
  static file_picker::ImageLimits imageLimits();

  // The bars that stay longer: the account-created notice and the word about an image that
  // was not kept.
  static constexpr std::chrono::milliseconds kLongBarDuration{8000};

 signals:
  void formChanged();
  void languageChanged();
  void errorsChanged();
  void imageChosenChanged();
  void busyChanged();

 protected:
  void start() override;

 private:
  QCoro::Task<> pickImage();
  QCoro::Task<> registerAccount();
  QCoro::Task<> loginExisting();
  QCoro::Task<> openPolicy();
  // The picked image after the account exists: uploaded and written into the profile document.
  // Gives the text to tell the user when the image was not kept (empty when it was, or none
  // was picked).
  QCoro::Task<QString> storePharmacyImage(QString pharmacistId, QString* url, QString* path);
  void setBusy(bool busy);

  QString pharmacyName_;
  QString pharmacistName_;
  QString phone_;
  QString governorate_ = QStringLiteral("بغداد");
  QString address_;
  QString accountCode_;
  QString accountCodeConfirmation_;
  bool hasDelivery_ = false;
  bool pledgeAccepted_ = false;
  bool privacyAccepted_ = false;
  std::optional<file_picker::PickedImage> image_;
  bool busy_ = false;
  bool picking_ = false;
  // The texts of the last press of the register button, as they are checked and sent (the names
  // without invisible characters, the phone as typedPhoneNumber reads it), which the rules'
  // messages are of.
  struct Form {
    QString pharmacyName;
    QString pharmacistName;
    QString phone;
    QString address;
    QString accountCode;
    QString accountCodeConfirmation;
  };
  std::optional<Form> validated_;
};

}  // namespace vantor
