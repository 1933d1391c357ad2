#include "core/notify/contact_links.h"

#include <QUrl>
#include <algorithm>
#include <optional>

#include <qcoro/qcorofuture.h>

#include "core/app_translations.h"
#include "core/text_utils.h"

namespace vantor {
namespace {

using url_launcher::UrlLauncher;

// A query parameter's value as forms encode it: unreserved characters stay, a blank becomes
// "+", everything else (also "+", "&" and "=") is percent-encoded as UTF-8.
QString queryValue(const QString& text) {
  QByteArray encoded = QUrl::toPercentEncoding(text);
  encoded.replace("%20", "+");
  return QString::fromLatin1(encoded);
}

QUrl whatsAppAppLink(const QString& number, const std::optional<QString>& message) {
  QUrl link;
  link.setScheme(QStringLiteral("whatsapp"));
  link.setHost(QStringLiteral("send"));
  QString query = QStringLiteral("phone=") + queryValue(number);
  if (message) query += QStringLiteral("&text=") + queryValue(*message);
  link.setQuery(query, QUrl::StrictMode);
  return link;
}

QUrl whatsAppWebLink(const QString& number, const std::optional<QString>& message) {
  QUrl link;
  link.setScheme(QStringLiteral("https"));
  link.setHost(QString::fromUtf8(settings::whatsAppWebHost));
  link.setPath(QLatin1Char('/') + number);
  if (message) link.setQuery(QStringLiteral("text=") + queryValue(*message), QUrl::StrictMode);
  return link;
}

QCoro::Task<LinkOutcome> openWhatsApp(UrlLauncher& launcher, QString phone, std::optional<QString> message) {
  const QString number = normalizeIraqiPhoneForWhatsApp(phone);
  if (number.isEmpty()) co_return LinkOutcome::nothingToOpen;
  const QUrl app = whatsAppAppLink(number, message);
  const QUrl web = whatsAppWebLink(number, message);
  try {
    // The app when it is there and takes the link; when it declines, its web chat.
    if (co_await launcher.canLaunch(app) && co_await launcher.launch(app)) co_return LinkOutcome::opened;
    co_return co_await launcher.launch(web) ? LinkOutcome::opened : LinkOutcome::notOpened;
  } catch (...) {
    // Asking or opening failed: the web chat once more, below.
  }
  co_return co_await launcher.launch(web) ? LinkOutcome::opened : LinkOutcome::notOpened;
}

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

}  // namespace

QString normalizePhoneDigits(const QString& phone, bool forWhatsApp) {
  QString digits;
  digits.reserve(phone.size());
  for (const QChar c : withAsciiDigits(phone)) {
    if (isAsciiDigit(c) || (!forWhatsApp && c == u'+')) digits += c;
  }
  return digits;
}

QString normalizeIraqiPhoneForWhatsApp(const QString& phone) {
  QString digits = normalizePhoneDigits(phone, /*forWhatsApp=*/true);
  // 00 is the international call prefix: 00964 is the international form, not a local number.
  if (digits.startsWith(QLatin1String("00964"))) digits.remove(0, 2);
  if (!digits.startsWith(QLatin1String("964")) && digits.startsWith(u'0') && digits.size() > 1) {
    return QStringLiteral("964") + digits.mid(1);
  }
  return digits;
}

QCoro::Task<LinkOutcome> openWhatsAppMessage(UrlLauncher& launcher, QString phone, QString message) {
  return openWhatsApp(launcher, std::move(phone), std::move(message));
}

QCoro::Task<LinkOutcome> openWhatsAppNumber(UrlLauncher& launcher, QString phone) {
  return openWhatsApp(launcher, std::move(phone), std::nullopt);
}

QCoro::Task<LinkOutcome> callPhoneNumber(UrlLauncher& launcher, QString phone) {
  const QString number = normalizePhoneDigits(phone);
  // A "+" alone is no number to call.
  if (!std::any_of(number.begin(), number.end(), isAsciiDigit)) co_return LinkOutcome::nothingToOpen;
  QUrl link;
  link.setScheme(QStringLiteral("tel"));
  link.setPath(number);
  co_return co_await launcher.launch(link) ? LinkOutcome::opened : LinkOutcome::notOpened;
}

QCoro::Task<PrivacyPolicyLinkOutcome> openPrivacyPolicyLink(UrlLauncher& launcher, QString privacyPolicyUrl) {
  const QString address = privacyPolicyUrl.trimmed();
  if (address.isEmpty()) co_return PrivacyPolicyLinkOutcome::notAdded;
  const QUrl link(address, QUrl::StrictMode);
  if (!link.isValid() || link.scheme().isEmpty()) co_return PrivacyPolicyLinkOutcome::cannotOpen;
  co_return co_await launcher.launch(link) ? PrivacyPolicyLinkOutcome::opened
                                           : PrivacyPolicyLinkOutcome::cannotOpen;
}

QString privacyPolicyLinkMessage(PrivacyPolicyLinkOutcome outcome) {
  switch (outcome) {
    case PrivacyPolicyLinkOutcome::opened:
      return {};
    case PrivacyPolicyLinkOutcome::notAdded:
      return appText(QStringLiteral("رابط سياسة الخصوصية غير مضاف بعد."));
    case PrivacyPolicyLinkOutcome::cannotOpen:
      return appText(QStringLiteral("تعذر فتح رابط سياسة الخصوصية حالياً."));
  }
  return {};
}

}  // namespace vantor
