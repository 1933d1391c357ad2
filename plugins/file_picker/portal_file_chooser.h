// The desktop's own file chooser, through the freedesktop portal (org.freedesktop.portal.FileChooser
// on the session bus): the dialog the user knows from every other program, and the only one a
// sandboxed program may show.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>
#include <functional>

#include "image_file_chooser.h"

namespace vantor::file_picker {

class PortalFileChooser : public QObject, public ImageFileChooser {
  Q_OBJECT

 public:
  // `parentWindow` answers the portal's handle of the window the chooser belongs to
  // ("x11:<id>", or empty); unset: the program's active window on X11.
  explicit PortalFileChooser(QDBusConnection bus, std::function<QString()> parentWindow = {},
                             QObject* parent = nullptr);

  void choose(const QString& title, Done done) override;

 private:
  QDBusConnection bus_;
  std::function<QString()> parentWindow_;
  quint64 requests_ = 0;
};

// One pending chooser request: waits for the portal's Response signal on its request object.
class PortalRequest : public QObject {
  Q_OBJECT

 public:
  PortalRequest(QDBusConnection bus, ImageFileChooser::Done done, QObject* parent);
  bool listen(const QString& path);
  void finish(const ChooserOutcome& outcome);
  QString path() const { return path_; }

 public Q_SLOTS:
  void onResponse(uint response, const QVariantMap& results);

 private:
  void stopListening();

  QDBusConnection bus_;
  ImageFileChooser::Done done_;
  QString path_;
  bool finished_ = false;
};

}  // namespace vantor::file_picker
