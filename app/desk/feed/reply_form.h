// The reply dialog's form: a note or price for the patient and, when the pharmacy delivers, the
// delivery fee. The backend takes a fee from 0 to 10,000,000 dinars and a note of at most 500
// characters; the form refuses anything else before it is sent, and keeps the dialog open.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "ui/screen_state.h"

namespace vantor {

inline constexpr qint64 kMaxDeliveryFee = 10'000'000;
inline constexpr qsizetype kMaxReplyNoteLength = 500;  // characters, after trimming

// The refusals, as the program writes them (shown through appText).
inline const QString kDeliveryFeeRefusal =
    QStringLiteral("أدخل أجور التوصيل رقماً صحيحاً أو 0 للخدمة المجانية");
inline const QString kReplyNoteRefusal = QStringLiteral("يجب ألا تتجاوز الملاحظة 500 حرف.");

struct ReplyInput {
  QString note;  // trimmed; may be empty
  // Only when the pharmacy delivers: a whole number of dinars, 0 for free delivery.
  std::optional<qint64> deliveryFee;
};

struct ReplyCheck {
  std::optional<ReplyInput> input;  // none when refused
  QString refusal;                  // why, when refused
};

// Reads the two fields as typed. The fee (only when the pharmacy delivers) is its trimmed text
// read as a whole number, an optional sign and decimal digits (ASCII, Arabic-Indic or extended
// Arabic-Indic), from 0 to kMaxDeliveryFee; the fee field of a pharmacy that does not deliver is
// not looked at.
ReplyCheck checkReply(const QString& note, const QString& feeText, bool pharmacyDelivers);

// The dialog's state: checks the form when the pharmacist presses "بث الرد الفوري", says why it
// refuses it (a red bar and a line under the fields), and hands the form on once.
class ReplyDialogState : public ScreenState {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      bool pharmacyDelivers READ pharmacyDelivers WRITE setPharmacyDelivers NOTIFY pharmacyDeliversChanged)
  // Why the form was refused last, in the language in force; empty when it was not.
  Q_PROPERTY(QString refusal READ refusal NOTIFY refusalChanged)

 public:
  explicit ReplyDialogState(QObject* parent = nullptr);

  bool pharmacyDelivers() const { return pharmacyDelivers_; }
  void setPharmacyDelivers(bool delivers);
  QString refusal() const;

  // The form as typed: refused, or accepted (once: a second press hands nothing on).
  Q_INVOKABLE void submit(const QString& note, const QString& feeText);

 signals:
  // The dialog's answer: `note` and `fee`, the two fields' texts as typed.
  void accepted(const QVariantMap& answer);
  void pharmacyDeliversChanged();
  void refusalChanged();

 private:
  bool pharmacyDelivers_ = false;
  bool handedOn_ = false;
  QString refusal_;
};

}  // namespace vantor
