/*
 * Judges a link by its text alone, without asking the system. checkUrl picks a rule by the
 * lower-cased scheme, and each rule lists what it accepts, so an unexpected part makes the link
 * Malformed.
 */
#include "url_rules.h"

#include <QUrlQuery>

namespace vantor::url_launcher {
namespace {

bool isDigits(const QString& text) {
  if (text.isEmpty()) return false;
  for (QChar c : text) {
    // The range admits ASCII digits only; QChar::isDigit would also take Arabic-Indic ones.
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// Phone numbers are at most 15 digits; leave room for national prefixes but not for junk.
constexpr qsizetype kMaxPhoneDigits = 20;

bool validHttps(const QUrl& url) { return !url.host().isEmpty() && url.userInfo().isEmpty(); }

bool validTel(const QUrl& url) {
  if (url.hasQuery() || url.hasFragment() || !url.authority().isEmpty()) return false;
  QString number = url.path(QUrl::FullyDecoded);
  // One plus is dropped, so "++964" still fails isDigits, while "+9647701234567" leaves 13 digits
  // and passes.
  if (number.startsWith(u'+')) number.remove(0, 1);
  return isDigits(number) && number.size() <= kMaxPhoneDigits;
}

bool validWhatsApp(const QUrl& url) {
  if (url.host().compare(u"send", Qt::CaseInsensitive) != 0) return false;
  if (!url.userInfo().isEmpty() || url.port() != -1 || url.hasFragment()) return false;
  if (!url.path().isEmpty() && url.path() != u"/") return false;
  bool hasPhone = false;
  const QUrlQuery query(url);
  for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
    if (key == u"phone") {
      // A second phone is refused, since the handler might pick either number.
      if (hasPhone || !isDigits(value) || value.size() > kMaxPhoneDigits) return false;
      hasPhone = true;
    } else if (key != u"text") {
      return false;
    }
  }
  return hasPhone;
}

}  // namespace

UrlVerdict checkUrl(const QUrl& url) {
  // A relative link has no scheme to choose a rule by.
  if (!url.isValid() || url.isRelative()) return UrlVerdict::Malformed;
  const QString scheme = url.scheme().toLower();
  if (scheme == u"https") return validHttps(url) ? UrlVerdict::Allowed : UrlVerdict::Malformed;
  if (scheme == u"tel") return validTel(url) ? UrlVerdict::Allowed : UrlVerdict::Malformed;
  if (scheme == u"whatsapp") return validWhatsApp(url) ? UrlVerdict::Allowed : UrlVerdict::Malformed;
  return UrlVerdict::UnsupportedScheme;
}

}  // namespace vantor::url_launcher
