/*
 * Asks the desktop portal for one picture over D-Bus and reports the result as a single
 * ChooserOutcome. choose() subscribes a PortalRequest to the path where the answer is expected and
 * then sends OpenFile without blocking. Two messages follow: the method reply brings the request's
 * path or an error, and the later Response signal brings the user's choice. Both routes end in
 * PortalRequest::finish(), which calls the Done callback at most once and schedules the request's
 * deletion. The filter structs travel inside the options map, so the chooser's constructor
 * registers their marshalling before any call.
 */
#include "portal_file_chooser.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QGuiApplication>
#include <QImageReader>
#include <QRandomGenerator>
#include <QUrl>
#include <QWindow>

namespace vantor::file_picker {

// The portal's filter list, a(sa(us)): named filters of (kind, pattern) rules; kind 0 is a glob,
// kind 1 a MIME type.
struct PortalFilterRule {
  uint kind = 1;
  QString pattern;
};
struct PortalFilter {
  QString name;
  QList<PortalFilterRule> rules;
};

// The order of the fields inside the structure is the wire format (us); operator>> below must read
// them in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilterRule& rule) {
  argument.beginStructure();
  argument << rule.kind << rule.pattern;
  argument.endStructure();
  return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilterRule& rule) {
  argument.beginStructure();
  argument >> rule.kind >> rule.pattern;
  argument.endStructure();
  return argument;
}
// Streaming the list uses the rule operator above for its elements, which gives the nested a(us)
// inside (sa(us)).
QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilter& filter) {
  argument.beginStructure();
  argument << filter.name << filter.rules;
  argument.endStructure();
  return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilter& filter) {
  argument.beginStructure();
  argument >> filter.name >> filter.rules;
  argument.endStructure();
  return argument;
}

}  // namespace vantor::file_picker

// Qt needs these declarations at global scope, so the namespace closes before them and opens again
// after. QVariant::fromValue() on the filters relies on them.
Q_DECLARE_METATYPE(vantor::file_picker::PortalFilterRule)
Q_DECLARE_METATYPE(vantor::file_picker::PortalFilter)

namespace vantor::file_picker {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kObjectPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// The static initialiser runs once per process, however many choosers are constructed. The list
// types need their own registration, because they are what the options and the filter struct
// carry.
void registerTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<PortalFilterRule>();
    qDBusRegisterMetaType<QList<PortalFilterRule>>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<QList<PortalFilter>>();
    return true;
  }();
  (void)registered;
}

// Builds one filter with a MIME rule for each type Qt can read here, so the dialog offers what the
// installed image plugins can decode.
QList<PortalFilter> pictureFilters() {
  PortalFilter pictures{QStringLiteral("Images"), {}};
  for (const QByteArray& type : QImageReader::supportedMimeTypes()) {
    pictures.rules.append({1, QString::fromLatin1(type)});
  }
  return {pictures};
}

// Gives the handle in hexadecimal: window id 60817415 becomes "x11:3a00007". Off X11, or with no
// visible window, it is empty and the dialog has no parent. No window has the focus while another
// program is active, hence the search for a visible one.
QString activeX11Window() {
  if (QGuiApplication::platformName() != u"xcb") return {};
  QWindow* window = QGuiApplication::focusWindow();
  if (!window) {
    for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
      if (candidate->isVisible()) {
        window = candidate;
        break;
      }
    }
  }
  return window ? QStringLiteral("x11:") + QString::number(window->winId(), 16) : QString();
}

}  // namespace

PortalRequest::PortalRequest(QDBusConnection bus, ImageFileChooser::Done done, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), done_(std::move(done)) {}

// Moves the subscription to a new path, dropping the previous one first so that one path at most
// is listened to. The empty service name accepts the signal from whichever bus name sends it.
bool PortalRequest::listen(const QString& path) {
  stopListening();
  path_ = path;
  return bus_.connect(QString(), path_, kRequest, QStringLiteral("Response"), this,
                      SLOT(onResponse(uint, QVariantMap)));
}

// An empty path_ means there is no subscription. The arguments must match those in listen(), or
// the disconnect finds nothing to remove.
void PortalRequest::stopListening() {
  if (path_.isEmpty()) return;
  bus_.disconnect(QString(), path_, kRequest, QStringLiteral("Response"), this,
                  SLOT(onResponse(uint, QVariantMap)));
  path_.clear();
}

void PortalRequest::finish(const ChooserOutcome& outcome) {
  if (finished_) return;
  finished_ = true;
  stopListening();
  // Deletion is deferred because this runs inside the request's own slot or its watcher's
  // callback; the object must outlive both, and done_ with it.
  deleteLater();
  done_(outcome);
}

void PortalRequest::onResponse(uint response, const QVariantMap& results) {
  if (response == 1) {
    finish({ChooserOutcome::Kind::Cancelled, {}, {}});
    return;
  }
  if (response != 0) {
    finish({ChooserOutcome::Kind::Failed, {}, QStringLiteral("The file chooser ended with an error")});
    return;
  }
  // A missing "uris" entry also reads as an empty list, so a success without a file counts as
  // cancelled.
  const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
  if (uris.isEmpty()) {
    finish({ChooserOutcome::Kind::Cancelled, {}, {}});
    return;
  }
  // Only the first entry matters, since choose() asks for a single file. toLocalFile() also
  // decodes escapes: "My%20Cat.png" becomes "My Cat.png".
  const QUrl uri(uris.first());
  if (!uri.isLocalFile()) {
    finish({ChooserOutcome::Kind::Failed, {}, QStringLiteral("The chosen file is not on this computer")});
    return;
  }
  finish({ChooserOutcome::Kind::Chosen, uri.toLocalFile(), {}});
}

PortalFileChooser::PortalFileChooser(QDBusConnection bus, std::function<QString()> parentWindow,
                                     QObject* parent)
    : QObject(parent), bus_(std::move(bus)), parentWindow_(std::move(parentWindow)) {
  if (!parentWindow_) parentWindow_ = activeX11Window;
  registerTypes();
}

// Without a bus connection, done runs before this returns; otherwise it runs later from the event
// loop.
void PortalFileChooser::choose(const QString& title, Done done) {
  if (!bus_.isConnected()) {
    done({ChooserOutcome::Kind::Unavailable, {}, QStringLiteral("No session bus")});
    return;
  }
  // The portal answers on a request object whose path it derives from our bus name and a token
  // of our choice; listening there before calling means no answer can be missed.
  const QString token = QStringLiteral("vantor%1_%2")
                            .arg(++requests_)
                            .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
  // The unique name ":1.42" becomes "1_42": the colon is cut, and dots are not allowed in an
  // object path.
  const QString sender = bus_.baseService().mid(1).replace(u'.', u'_');
  const QString expectedPath = kObjectPath + QStringLiteral("/request/") + sender + u'/' + token;

  // The request is a child of the chooser, so destroying the chooser drops a pending request
  // without calling done.
  auto* request = new PortalRequest(bus_, std::move(done), this);
  request->listen(expectedPath);

  QVariantMap options;
  options.insert(QStringLiteral("handle_token"), token);
  options.insert(QStringLiteral("modal"), true);
  options.insert(QStringLiteral("multiple"), false);
  const QList<PortalFilter> filters = pictureFilters();
  options.insert(QStringLiteral("filters"), QVariant::fromValue(filters));
  options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filters.first()));

  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kObjectPath, kFileChooser, QStringLiteral("OpenFile"));
  call << parentWindow_() << title << options;
  // The request owns the watcher and is also the context of the connection, so the callback cannot
  // run on a deleted request.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), request);
  connect(watcher, &QDBusPendingCallWatcher::finished, request, [request](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *finished;
    if (reply.isError()) {
      qDebug().noquote() << "file_picker: the desktop portal's file chooser is not available:"
                         << reply.error().message();
      request->finish({ChooserOutcome::Kind::Unavailable, {}, reply.error().message()});
      return;
    }
    // Portals older than the request tokens answer on a path of their own.
    const QString path = reply.value().path();
    if (path != request->path()) request->listen(path);
  });
}

}  // namespace vantor::file_picker
