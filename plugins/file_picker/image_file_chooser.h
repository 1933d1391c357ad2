// Lets the user choose one picture file. Implementations: the desktop's file chooser through its
// portal, and a dialog of our own for desktops without one.
#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace vantor::file_picker {

struct ChooserOutcome {
  enum class Kind {
    Chosen,       // `path` names a local file
    Cancelled,    // the user closed the chooser without a choice
    Unavailable,  // this chooser cannot be shown here; another may be tried
    Failed,       // the chooser was shown and ended with an error (`message`)
  };
  Kind kind = Kind::Cancelled;
  QString path;
  QString message;
};

class ImageFileChooser {
 public:
  using Done = std::function<void(const ChooserOutcome&)>;

  virtual ~ImageFileChooser() = default;

  // Shows the chooser; calls `done` exactly once, on the UI thread (not from within this call
  // unless the chooser is unavailable), unless the chooser is destroyed first.
  virtual void choose(const QString& title, Done done) = 0;
};

// Tries `first`; when it is unavailable, `second`.
class FallbackFileChooser : public ImageFileChooser {
 public:
  FallbackFileChooser(std::unique_ptr<ImageFileChooser> first, std::unique_ptr<ImageFileChooser> second)
      : first_(std::move(first)), second_(std::move(second)) {}

  void choose(const QString& title, Done done) override {
    first_->choose(title, [this, title, done](const ChooserOutcome& outcome) {
      if (outcome.kind == ChooserOutcome::Kind::Unavailable && second_) {
        second_->choose(title, done);
      } else {
        done(outcome);
      }
    });
  }

 private:
  std::unique_ptr<ImageFileChooser> first_;
  std::unique_ptr<ImageFileChooser> second_;
};

}  // namespace vantor::file_picker
