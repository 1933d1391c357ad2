#include "desk/feed/reply_form.h"

#include <QRegularExpression>

#include "core/app_translations.h"
#include "core/text_utils.h"
#include "core/vantor_app.h"

namespace vantor {

namespace {

// A whole number of dinars within what the backend takes; none for anything else. The digits may
// be typed in any of the three sets ("٢٥٠٠", "۲۵۰۰", "2500", mixed too); direction marks that an
// Arabic keyboard puts in do not count.
std::optional<qint64> readDeliveryFee(const QString& text) {
  static const QRegularExpression wholeNumber(QStringLiteral("^([+-]?)0*([0-9]+)$"));
  const QRegularExpressionMatch match =
      wholeNumber.match(withAsciiDigits(withoutInvisibleCharacters(text)).trimmed());
  if (!match.hasMatch()) return std::nullopt;
  const QString digits = match.captured(2);
  // More digits than the largest fee has cannot be a fee (and would not fit in a number).
  if (digits.size() > QString::number(kMaxDeliveryFee).size()) return std::nullopt;
  qint64 fee = digits.toLongLong();
  if (match.captured(1) == u"-") fee = -fee;
  if (fee < 0 || fee > kMaxDeliveryFee) return std::nullopt;
  return fee;
}

}  // namespace

ReplyCheck checkReply(const QString& note, const QString& feeText, bool pharmacyDelivers) {
  ReplyInput input;
  if (pharmacyDelivers) {
    input.deliveryFee = readDeliveryFee(feeText);
    if (!input.deliveryFee) return {std::nullopt, kDeliveryFeeRefusal};
  }
  input.note = note.trimmed();
  if (input.note.toUcs4().size() > kMaxReplyNoteLength) return {std::nullopt, kReplyNoteRefusal};
  return {std::move(input), {}};
}

ReplyDialogState::ReplyDialogState(QObject* parent) : ScreenState(parent) {
  connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, this, &ReplyDialogState::refusalChanged);
}

void ReplyDialogState::setPharmacyDelivers(bool delivers) {
  if (delivers == pharmacyDelivers_) return;
  pharmacyDelivers_ = delivers;
  emit pharmacyDeliversChanged();
}

QString ReplyDialogState::refusal() const { return refusal_.isEmpty() ? QString() : appText(refusal_); }

void ReplyDialogState::submit(const QString& note, const QString& feeText) {
  if (handedOn_) return;
  const ReplyCheck check = checkReply(note, feeText, pharmacyDelivers_);
  if (!check.input) {
    refusal_ = check.refusal;
    emit refusalChanged();
    showMessage(MessageBars::Kind::Failure, appText(check.refusal));
    return;
  }
  handedOn_ = true;
  if (!refusal_.isEmpty()) {
    refusal_.clear();
    emit refusalChanged();
  }
  emit accepted({{QStringLiteral("note"), note}, {QStringLiteral("fee"), feeText}});
}

}  // namespace vantor
