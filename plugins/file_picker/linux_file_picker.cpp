/*
 * Carries one pick from the request to its future. pickImage() answers bad limits and the camera
 * source with a future that has already failed; otherwise it shows the chooser, whose outcome
 * completes a shared promise. A chosen path goes through encodePickedImage() on a worker thread,
 * and the continuation fulfils the promise on the picker's own thread.
 */
#include "linux_file_picker.h"

#include <QDBusConnection>
#include <QDebug>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include "dialog_file_chooser.h"
#include "image_encoding.h"
#include "portal_file_chooser.h"

namespace vantor::file_picker {
namespace {

using Result = std::optional<PickedImage>;

// What the worker thread hands back: the picture or the failure, never a thrown exception
// (those would arrive wrapped in QUnhandledException).
struct Encoded {
  // Set on success, with `error` null; on failure it is empty and `error` holds the exception.
  std::optional<PickedImage> image;
  std::exception_ptr error;
};

}  // namespace

// Takes over the chooser, which must not be null: pickImage() uses it unchecked.
LinuxFilePicker::LinuxFilePicker(std::unique_ptr<ImageFileChooser> chooser, QObject* parent)
    : QObject(parent), chooser_(std::move(chooser)) {}

LinuxFilePicker::~LinuxFilePicker() = default;

QFuture<Result> LinuxFilePicker::pickImage(ImageSource source, const ImageLimits& limits) {
  // Checked before the chooser opens, so the user is not asked for a file that could not be
  // processed.
  try {
    validateLimits(limits);
  } catch (const FilePickerError& error) {
    return QtFuture::makeExceptionalFuture<Result>(std::make_exception_ptr(error));
  }
  if (source == ImageSource::Camera) {
    return QtFuture::makeExceptionalFuture<Result>(std::make_exception_ptr(FilePickerError(
        FilePickerError::Code::CameraUnavailable, "This system offers no camera to take a picture with")));
  }

  // Shared because QPromise can only be moved, while the std::function taken by choose() needs a
  // copyable callable.
  auto promise = std::make_shared<QPromise<Result>>();
  promise->start();
  QPointer<LinuxFilePicker> self(this);
  chooser_->choose(QString(), [self, promise, limits](const ChooserOutcome& outcome) {
    auto fail = [&promise](FilePickerError::Code code, const QString& message) {
      promise->setException(std::make_exception_ptr(FilePickerError(code, message.toStdString())));
      promise->finish();
    };
    switch (outcome.kind) {
      case ChooserOutcome::Kind::Cancelled:
        // Cancelling is a normal result, an empty optional, and not an exception.
        promise->addResult(Result{});
        promise->finish();
        return;
      case ChooserOutcome::Kind::Unavailable:
        // With a FallbackFileChooser holding two choosers, this arrives only after both were
        // tried, and the message is the second one's.
        fail(FilePickerError::Code::NoFileChooser,
             QStringLiteral("No file chooser can be shown: ") + outcome.message);
        return;
      case ChooserOutcome::Kind::Failed:
        fail(FilePickerError::Code::ChooserFailed, outcome.message);
        return;
      case ChooserOutcome::Kind::Chosen:
        break;
    }
    // The picker is gone: the promise is dropped unfinished, which cancels its future.
    if (!self) return;
    // Decoding and scaling a camera-sized picture takes a while: off the UI thread, and the
    // answer back on it.
    QtConcurrent::run([path = outcome.path, limits] {
      try {
        return Encoded{encodePickedImage(path, limits), nullptr};
      } catch (...) {
        // Keeps whatever was thrown with its type, so the future's reader can still catch
        // FilePickerError.
        return Encoded{std::nullopt, std::current_exception()};
      }
    }).then(self.data(), [promise](const Encoded& encoded) {
      if (encoded.error) {
        promise->setException(encoded.error);
      } else {
        promise->addResult(encoded.image);
      }
      promise->finish();
    });
  });
  // The promise may already be finished here, when the chooser was unavailable at once; the future
  // still delivers that outcome.
  return promise->future();
}

// The portal comes first. The dialog follows only if the portal is unavailable, not after a cancel
// or an error there.
std::unique_ptr<ImageFileChooser> makeDesktopFileChooser() {
  return std::make_unique<FallbackFileChooser>(
      std::make_unique<PortalFileChooser>(QDBusConnection::sessionBus()),
      std::make_unique<DialogFileChooser>());
}

}  // namespace vantor::file_picker
