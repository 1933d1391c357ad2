// The pharmacist's consultations: the open questions of the pharmacy's governorate (only while
// this device is on duty), which one pharmacy accepts, and the consultations this pharmacy
// accepted, whose chats open from here. Finished ones can be cleared from this device's list.
#pragma once

#include <QAbstractItemModel>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "desk/consultations/consultation_records.h"
#include "ui/document_list_model.h"
#include "ui/live_query.h"
#include "ui/screen_state.h"

namespace vantor {

// One consultation's card, in either tab. Follows its document and the language.
class ConsultationCard : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  // The patient's question, isolated (text_utils.h).
  Q_PROPERTY(QString question READ question NOTIFY changed)
  Q_PROPERTY(QString status READ status NOTIFY changed)
  Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY changed)
  Q_PROPERTY(bool accepted READ accepted NOTIFY changed)
  // Accepted and completed consultations open their chat; the others ignore a tap.
  Q_PROPERTY(bool opensChat READ opensChat NOTIFY changed)
  Q_PROPERTY(bool accepting READ accepting NOTIFY acceptingChanged)

 public:
  explicit ConsultationCard(ConsultationDocument document, QObject* parent = nullptr);

  void setDocument(ConsultationDocument document);
  const ConsultationDocument& document() const { return document_; }

  QString question() const;
  QString status() const { return document_.status; }
  QString statusLabel() const { return consultationStatusLabel(document_.status); }
  bool accepted() const { return document_.status == consultation::kAccepted; }
  bool opensChat() const;
  bool accepting() const { return accepting_; }
  void setAccepting(bool accepting);

 signals:
  void changed();
  void acceptingChanged();

 private:
  ConsultationDocument document_;
  bool accepting_ = false;
};

class PharmacistConsultationsScreenState : public ScreenState {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString pharmacistId READ pharmacistId WRITE setPharmacistId NOTIFY pharmacistIdChanged)
  Q_PROPERTY(QVariantMap profile READ profile WRITE setProfile NOTIFY profileChanged)
  Q_PROPERTY(bool onDuty READ onDuty WRITE setOnDuty NOTIFY onDutyChanged)
  Q_PROPERTY(QAbstractItemModel* available READ available CONSTANT)
  Q_PROPERTY(QAbstractItemModel* own READ own CONSTANT)
  Q_PROPERTY(Content availableContent READ availableContent NOTIFY availableContentChanged)
  Q_PROPERTY(Content ownContent READ ownContent NOTIFY ownContentChanged)

 public:
  // What a tab shows.
  enum class Content {
    DutyHint,  // off duty: the hint to start duty (available tab only)
    Failed,    // its query failed
    Loading,   // no answer yet
    Empty,     // nothing to list
    List,
  };
  Q_ENUM(Content)

  explicit PharmacistConsultationsScreenState(QObject* parent = nullptr);
  ~PharmacistConsultationsScreenState() override;

  QString pharmacistId() const { return pharmacistId_; }
  void setPharmacistId(const QString& id);
  QVariantMap profile() const { return profile_; }
  void setProfile(const QVariantMap& profile);
  bool onDuty() const { return onDuty_; }
  void setOnDuty(bool onDuty);
  // The pharmacy's governorate: the profile's `pharmacy_governorate`, trimmed.
  QString governorate() const;

  DocumentListModel* available() { return &available_; }
  DocumentListModel* own() { return &own_; }
  Content availableContent() const;
  Content ownContent() const;
  // The finished consultations cleared from this device's list.
  QStringList hiddenConsultationIds() const { return hidden_; }

  // Accepts an open consultation and opens its chat.
  Q_INVOKABLE void accept(const QString& consultationId);
  // Opens the chat of one of the pharmacy's consultations (accepted or completed ones only).
  Q_INVOKABLE void openChat(const QString& consultationId);
  // Hides every finished consultation of the list on this device.
  Q_INVOKABLE void clearFinished();

 signals:
  void pharmacistIdChanged();
  void profileChanged();
  void onDutyChanged();
  void availableContentChanged();
  void ownContentChanged();

 protected:
  void start() override;

 private:
  void loadHidden();
  QCoro::Task<> acceptConsultation(QString consultationId);
  ConsultationCard* availableCard(const QString& consultationId) const;
  QVariantMap chatProperties(const QString& consultationId) const;

  QString pharmacistId_;
  QVariantMap profile_;
  bool onDuty_ = false;
  bool availableListened_ = false;
  bool availableFailed_ = false;
  bool ownFailed_ = false;
  // In the order they were cleared, and as a set.
  QStringList hidden_;
  QSet<QString> hiddenSet_;
  LiveQuery availableQuery_;
  LiveQuery ownQuery_;
  DocumentListModel available_;
  DocumentListModel own_;
};

// Whether a failed accept is the backend's refusal because the consultation is no longer open
// (another pharmacy took it, the patient withdrew it, it is gone).
bool isConsultationNoLongerOpen(const std::exception_ptr& failure);

}  // namespace vantor
