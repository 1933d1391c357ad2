#include "core/contact/phone_contact_sheet.h"

#include <QDebug>
#include <QVariant>

#include <memory>

#include "core/app_translations.h"
#include "core/notify/contact_card_state.h"
#include "ui/kit.h"
#include "ui/services.h"

namespace vantor {
namespace {

// A program without a URL launcher opens nothing, and says so.
class NoUrlLauncher final : public url_launcher::UrlLauncher {
 public:
  QFuture<bool> canLaunch(const QUrl&) override { return QtFuture::makeReadyFuture(false); }
  QFuture<bool> launch(const QUrl&) override { return QtFuture::makeReadyFuture(false); }
};

}  // namespace

url_launcher::UrlLauncher& urlLauncherOf(const Services& services) {
  static NoUrlLauncher none;
  return services.urlLauncher ? *services.urlLauncher : none;
}

QUrl phoneContactSheetDialog() {
  return QUrl(QStringLiteral("qrc:/Vantor/Account/contact/PhoneContactSheet.qml"));
}

QString phoneCallOutcomeMessage(LinkOutcome outcome) {
  if (outcome != LinkOutcome::notOpened) return {};
  return appText(QStringLiteral("تعذر فتح تطبيق الاتصال على هذا الجهاز."));
}

QString whatsAppOutcomeMessage(LinkOutcome outcome) {
  if (outcome != LinkOutcome::notOpened) return {};
  return appText(QStringLiteral("تعذر فتح واتساب على هذا الجهاز."));
}

QCoro::Task<> showPhoneContactSheet(Kit& kit, QObject* owner, QString phone, QString title) {
  if (!PhoneContactSheetState::opensFor(phone)) co_return;
  Services services = kit.services();
  MessageBars* bars = kit.messageBars();
  auto sheet = std::make_unique<PhoneContactSheetState>(urlLauncherOf(services), phone, title);
  const QVariantMap properties{{QStringLiteral("sheet"), QVariant::fromValue<QObject*>(sheet.get())}};
  const QVariant choice = co_await kit.dialogs()->open(owner, phoneContactSheetDialog(), properties);

  // The sheet has closed; the owner may have gone with it, the kit stays.
  QString message;
  try {
    if (choice == QStringLiteral("call")) {
      message = phoneCallOutcomeMessage(co_await sheet->call());
    } else if (choice == QStringLiteral("whatsapp")) {
      message = whatsAppOutcomeMessage(co_await sheet->openWhatsApp());
    }
  } catch (const url_launcher::UrlLauncherError& error) {
    // The desktop's opener could not be run: for the user, the same as a declined link.
    qDebug().noquote() << "the link was not opened:" << error.what();
    message = choice == QStringLiteral("call") ? phoneCallOutcomeMessage(LinkOutcome::notOpened)
                                               : whatsAppOutcomeMessage(LinkOutcome::notOpened);
  }
  if (!message.isEmpty()) bars->show(MessageBars::Kind::Failure, message);
}

}  // namespace vantor
