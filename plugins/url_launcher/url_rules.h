// Which links the launcher agrees to open.
#pragma once

#include <QUrl>

namespace vantor::url_launcher {

enum class UrlVerdict {
  Allowed,
  UnsupportedScheme,  // anything but https, tel and whatsapp
  Malformed,          // an allowed scheme whose link is not well formed
};

// https: an absolute link with a host and no user information.
// tel: a number of ASCII digits with an optional leading "+", nothing else.
// whatsapp: the host "send" with a `phone` of digits and an optional `text`, nothing else.
UrlVerdict checkUrl(const QUrl& url);

}  // namespace vantor::url_launcher
