#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include "dialog_file_chooser.h"
#include "future_wait.h"
#include "linux_file_picker.h"

using namespace vantor::file_picker;

namespace {

// A chooser that answers what the test tells it to, later, on the event loop, as a real one does.
class ScriptedChooser : public ImageFileChooser {
 public:
  explicit ScriptedChooser(ChooserOutcome outcome, int* calls)
      : outcome_(std::move(outcome)), calls_(calls) {}
  void choose(const QString&, Done done) override {
    ++*calls_;
    QTimer::singleShot(0, [done, outcome = outcome_] { done(outcome); });
  }

 private:
  ChooserOutcome outcome_;
  int* calls_;
};

class LinuxFilePickerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString writePicture(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    const QString file = QDir(dir_.path()).filePath("prescription.png");
    EXPECT_TRUE(image.save(file));
    return file;
  }

  QTemporaryDir dir_;
  int chooserCalls_ = 0;
};

TEST_F(LinuxFilePickerTest, APictureFromTheGalleryArrivesScaledAndEncodedOnTheUiThread) {
  const QString file = writePicture({3200, 2400});
  auto picker = std::make_unique<LinuxFilePicker>(std::make_unique<ScriptedChooser>(
      ChooserOutcome{ChooserOutcome::Kind::Chosen, file, {}}, &chooserCalls_));
  QThread* fulfilledOn = nullptr;
  QFuture<std::optional<PickedImage>> future = picker->pickImage(ImageSource::Gallery, {1600, 1600, 72});
  // A continuation without a context runs on the thread that fulfilled the future.
  auto observed = future.then([&fulfilledOn](const std::optional<PickedImage>& picked) {
    fulfilledOn = QThread::currentThread();
    return picked;
  });
  ASSERT_TRUE(waitFor(observed));
  const std::optional<PickedImage> picked = observed.result();
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(fulfilledOn, QThread::currentThread()) << "the answer must come on the UI thread";
  EXPECT_EQ(picked->fileName, "prescription.jpg");
  EXPECT_EQ(picked->mimeType, "image/jpeg");
  EXPECT_EQ(QImage::fromData(picked->bytes, "jpeg").size(), QSize(1600, 1200));
}

TEST_F(LinuxFilePickerTest, ACancelledChoiceAnswersNothing) {
  LinuxFilePicker cancelled(std::make_unique<ScriptedChooser>(
      ChooserOutcome{ChooserOutcome::Kind::Cancelled, {}, {}}, &chooserCalls_));
  auto future = cancelled.pickImage(ImageSource::Gallery, {std::nullopt, std::nullopt, 75});
  ASSERT_TRUE(waitFor(future));
  EXPECT_FALSE(future.result().has_value());
}

struct PickFailureCase {
  const char* name;
  ImageSource source;
  ChooserOutcome outcome;
  ImageLimits limits;
  FilePickerError::Code code;
  bool chooserShown;
};

std::ostream& operator<<(std::ostream& os, const PickFailureCase& c) { return os << c.name; }

class PickFailures : public LinuxFilePickerTest, public ::testing::WithParamInterface<PickFailureCase> {};

TEST_P(PickFailures, EndInAClearError) {
  const PickFailureCase& c = GetParam();
  ChooserOutcome outcome = c.outcome;
  if (outcome.kind == ChooserOutcome::Kind::Chosen) outcome.path = QDir(dir_.path()).filePath(outcome.path);
  if (outcome.path.endsWith(u".txt")) {
    QFile text(outcome.path);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
  }
  LinuxFilePicker picker(std::make_unique<ScriptedChooser>(outcome, &chooserCalls_));
  auto future = picker.pickImage(c.source, c.limits);
  ASSERT_TRUE(waitFor(future));
  auto failure = failureOf<FilePickerError>(future);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code(), c.code) << failure->what();
  EXPECT_EQ(chooserCalls_, c.chooserShown ? 1 : 0);
}

const ChooserOutcome kAnyFile{ChooserOutcome::Kind::Chosen, "any.png", {}};

INSTANTIATE_TEST_SUITE_P(
    Cases, PickFailures,
    ::testing::Values(
        // This desktop has no camera capture: the chat shows nothing and logs the reason.
        PickFailureCase{"camera",
                        ImageSource::Camera,
                        kAnyFile,
                        {1600, 1600, 72},
                        FilePickerError::Code::CameraUnavailable,
                        false},
        PickFailureCase{"bad_limits",
                        ImageSource::Gallery,
                        kAnyFile,
                        {0, 1600, 72},
                        FilePickerError::Code::InvalidLimits,
                        false},
        PickFailureCase{"not_a_picture",
                        ImageSource::Gallery,
                        ChooserOutcome{ChooserOutcome::Kind::Chosen, "letter.txt", {}},
                        {1600, 1600, 72},
                        FilePickerError::Code::NotAnImage,
                        true},
        PickFailureCase{"file_gone",
                        ImageSource::Gallery,
                        ChooserOutcome{ChooserOutcome::Kind::Chosen, "deleted.png", {}},
                        {1600, 1600, 72},
                        FilePickerError::Code::Unreadable,
                        true},
        PickFailureCase{"no_chooser",
                        ImageSource::Gallery,
                        ChooserOutcome{ChooserOutcome::Kind::Unavailable, {}, "no session bus"},
                        {1600, std::nullopt, 80},
                        FilePickerError::Code::NoFileChooser,
                        true},
        PickFailureCase{"chooser_error",
                        ImageSource::Gallery,
                        ChooserOutcome{ChooserOutcome::Kind::Failed, {}, "portal backend crashed"},
                        {1600, std::nullopt, 80},
                        FilePickerError::Code::ChooserFailed,
                        true}));

// Records every request and answers each with the outcome it is given.
class RecordingChooser : public ImageFileChooser {
 public:
  RecordingChooser(ChooserOutcome outcome, QStringList* log, QString name)
      : outcome_(std::move(outcome)), log_(log), name_(std::move(name)) {}
  void choose(const QString&, Done done) override {
    log_->append(name_);
    done(outcome_);
  }

 private:
  ChooserOutcome outcome_;
  QStringList* log_;
  QString name_;
};

TEST(FallbackFileChooser, TriesTheSecondChooserOnlyWhenTheFirstCannotBeShown) {
  struct Case {
    ChooserOutcome::Kind first;
    QStringList shown;
    ChooserOutcome::Kind answered;
  };
  const Case cases[] = {
      {ChooserOutcome::Kind::Unavailable, {"portal", "dialog"}, ChooserOutcome::Kind::Chosen},
      {ChooserOutcome::Kind::Cancelled, {"portal"}, ChooserOutcome::Kind::Cancelled},
      {ChooserOutcome::Kind::Failed, {"portal"}, ChooserOutcome::Kind::Failed},
      {ChooserOutcome::Kind::Chosen, {"portal"}, ChooserOutcome::Kind::Chosen},
  };
  for (const Case& c : cases) {
    QStringList shown;
    FallbackFileChooser chooser(
        std::make_unique<RecordingChooser>(ChooserOutcome{c.first, "/a.png", {}}, &shown, "portal"),
        std::make_unique<RecordingChooser>(ChooserOutcome{ChooserOutcome::Kind::Chosen, "/b.png", {}}, &shown,
                                           "dialog"));
    std::optional<ChooserOutcome> answer;
    chooser.choose("", [&answer](const ChooserOutcome& outcome) { answer = outcome; });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(answer->kind, c.answered);
  }
}

// Our own dialog, for desktops without a portal, shown on the offscreen platform.
class DialogChooserTest : public ::testing::Test {
 protected:
  QObject* openDialog(DialogFileChooser& chooser) {
    chooser.choose("", [this](const ChooserOutcome& outcome) { answers_.push_back(outcome); });
    if (!chooser.window()) {
      ADD_FAILURE() << "no dialog window";
      return nullptr;
    }
    auto* dialog = chooser.window()->findChild<QObject*>("imageFileDialog");
    EXPECT_NE(dialog, nullptr);
    return dialog;
  }

  std::vector<ChooserOutcome> answers_;
};

TEST_F(DialogChooserTest, AnAcceptedFileIsChosen) {
  QTemporaryDir dir;
  const QString file = QDir(dir.path()).filePath("label.png");
  ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(file));
  DialogFileChooser chooser;
  QObject* dialog = openDialog(chooser);
  ASSERT_NE(dialog, nullptr);
  // As a user would: in the dialog's own view, open the folder, select the file, accept.
  QObject* view = nullptr;
  for (QObject* child : chooser.window()->findChildren<QObject*>()) {
    if (child->inherits("QQuickFileDialogImpl")) view = child;
  }
  ASSERT_NE(view, nullptr) << "the dialog's view is not shown";
  view->setProperty("currentFolder", QUrl::fromLocalFile(dir.path()));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        view->setProperty("selectedFile", QUrl::fromLocalFile(file));
        return view->property("selectedFile").toUrl() == QUrl::fromLocalFile(file);
      },
      5000));
  QMetaObject::invokeMethod(view, "accept");
  ASSERT_TRUE(QTest::qWaitFor([this] { return !answers_.empty(); }, 5000));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].kind, ChooserOutcome::Kind::Chosen);
  EXPECT_EQ(answers_[0].path.toStdString(), file.toStdString());
  EXPECT_EQ(chooser.window(), nullptr) << "the dialog's window closes after the choice";
}

TEST_F(DialogChooserTest, ClosingTheWindowOrRejectingCancelsOnce) {
  DialogFileChooser chooser;
  QObject* dialog = openDialog(chooser);
  ASSERT_NE(dialog, nullptr);
  QMetaObject::invokeMethod(dialog, "reject");
  ASSERT_TRUE(QTest::qWaitFor([this] { return !answers_.empty(); }, 5000));

  ASSERT_NE(openDialog(chooser), nullptr);
  chooser.window()->close();
  ASSERT_TRUE(QTest::qWaitFor([this] { return answers_.size() >= 2; }, 5000));
  QTest::qWait(50);
  ASSERT_EQ(answers_.size(), 2u) << "each request answers exactly once";
  EXPECT_EQ(answers_[0].kind, ChooserOutcome::Kind::Cancelled);
  EXPECT_EQ(answers_[1].kind, ChooserOutcome::Kind::Cancelled);
}

}  // namespace
