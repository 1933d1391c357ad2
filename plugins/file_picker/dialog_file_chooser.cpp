/*
 * Shows Qt Quick's file dialog in a window of its own and turns the user's answer into an outcome.
 * choose() keeps the callback and builds the window from the QML text below, which calls accept()
 * or reject() through the context property `chooser`. Those calls, a failed build and a newer
 * request all end in finish(), which takes the callback and the window out of the members before
 * it acts on them.
 */
#include "dialog_file_chooser.h"

#include <QDebug>
#include <QGuiApplication>
#include <QImageReader>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <utility>

namespace vantor::file_picker {
namespace {

const char* const kDialogQml = R"(
import QtQuick
import QtQuick.Dialogs

Window {
    id: window
    property string chooserTitle
    property var nameFilters: []
    title: chooserTitle
    width: 960
    height: 640
    visible: true

    FileDialog {
        id: dialog
        objectName: "imageFileDialog"
        title: window.chooserTitle
        fileMode: FileDialog.OpenFile
        nameFilters: window.nameFilters
        onAccepted: chooser.accept(selectedFile)
        onRejected: chooser.reject()
    }

    Component.onCompleted: dialog.open()
    onClosing: chooser.reject()
}
)";

// With the formats jpg and png the result is "Images (*.jpg *.png)".
QStringList nameFilters() {
  QStringList patterns;
  for (const QByteArray& format : QImageReader::supportedImageFormats()) {
    patterns << QStringLiteral("*.") + QString::fromLatin1(format);
  }
  return {QStringLiteral("Images (") + patterns.join(u' ') + u')'};
}

}  // namespace

DialogFileChooser::DialogFileChooser(QObject* parent) : QObject(parent) {}

DialogFileChooser::~DialogFileChooser() {
  // Cleared first, so that a rejection raised while the window goes away calls nobody. The window
  // is deleted here because engine_, which its QML runs in, is destroyed right after this body.
  done_ = nullptr;
  delete window_.data();
}

void DialogFileChooser::choose(const QString& title, Done done) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    done({ChooserOutcome::Kind::Unavailable, {}, QStringLiteral("No graphical session")});
    return;
  }
  if (done_) {
    // One dialog at a time: the earlier request ends as cancelled.
    finish({ChooserOutcome::Kind::Cancelled, {}, {}});
  }
  done_ = std::move(done);
  // The engine is kept for later requests. `chooser` must be set before the QML is created, since
  // its handlers use that name.
  if (!engine_) {
    engine_ = std::make_unique<QQmlEngine>();
    engine_->rootContext()->setContextProperty(QStringLiteral("chooser"), this);
  }
  QQmlComponent component(engine_.get());
  component.setData(kDialogQml, QUrl(QStringLiteral("qrc:/vantor/file_picker/ImageFileDialog.qml")));
  // Initial properties are in place before Component.onCompleted opens the dialog.
  QObject* created = component.createWithInitialProperties(
      {{QStringLiteral("chooserTitle"), title}, {QStringLiteral("nameFilters"), nameFilters()}});
  window_ = qobject_cast<QQuickWindow*>(created);
  if (!window_) {
    delete created;
    const QString errors = component.errorString();
    qDebug().noquote() << "file_picker: the file dialog cannot be shown:" << errors;
    finish({ChooserOutcome::Kind::Unavailable, {}, errors});
  }
}

void DialogFileChooser::accept(const QUrl& file) {
  if (file.isEmpty()) {
    finish({ChooserOutcome::Kind::Cancelled, {}, {}});
  } else if (!file.isLocalFile()) {
    finish({ChooserOutcome::Kind::Failed, {}, QStringLiteral("The chosen file is not on this computer")});
  } else {
    finish({ChooserOutcome::Kind::Chosen, file.toLocalFile(), {}});
  }
}

void DialogFileChooser::reject() { finish({ChooserOutcome::Kind::Cancelled, {}, {}}); }

void DialogFileChooser::finish(const ChooserOutcome& outcome) {
  Done done = std::exchange(done_, nullptr);
  // Closing the window reports a rejection, which then finds nothing left to finish.
  if (QQuickWindow* window = std::exchange(window_, nullptr)) {
    window->close();
    // Deferred, because finish() can be running inside a handler of this very window.
    window->deleteLater();
  }
  // Called last and from a local copy, so the callback may start another choose().
  if (done) done(outcome);
}

}  // namespace vantor::file_picker
