// A file dialog of our own, for desktops without a file chooser portal: Qt Quick's file dialog in
// a window of its own (the program runs without Qt Widgets, so QFileDialog is not an option).
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>
#include <memory>

#include "image_file_chooser.h"

class QQmlEngine;

namespace vantor::file_picker {

class DialogFileChooser : public QObject, public ImageFileChooser {
  Q_OBJECT

 public:
  explicit DialogFileChooser(QObject* parent = nullptr);
  ~DialogFileChooser() override;

  void choose(const QString& title, Done done) override;

  // The dialog's window while it is shown, else null.
  QQuickWindow* window() const { return window_; }

  // Called by the dialog.
  Q_INVOKABLE void accept(const QUrl& file);
  Q_INVOKABLE void reject();

 private:
  void finish(const ChooserOutcome& outcome);

  std::unique_ptr<QQmlEngine> engine_;
  QPointer<QQuickWindow> window_;
  Done done_;
};

}  // namespace vantor::file_picker
