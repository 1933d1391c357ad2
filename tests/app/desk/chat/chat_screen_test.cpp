// The consultation chat against the local cloud: sending texts and images, a retry after the
// text failed behind a sent image, the size limit of a picked image, the length limit of a
// text, the patient ending the consultation while the chat is open, ending it from here, and
// the links of the images.
#include <gtest/gtest.h>

#include <memory>

#include "core/functions/failures.h"
#include "core/functions/identity_token.h"
#include "core/text_utils.h"
#include "desk/chat/consultation_chat_screen_state.h"
#include "test_cloud.h"
#include "ui/kit.h"
#include "ui/picture.h"
#include "vantor/cloud/tool.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::spinUntil;
using ImageSource = ConsultationChatScreenState::ImageSource;

const QString kSendFailed = QStringLiteral("تعذر إرسال الرسالة. تحقق من الاتصال وحاول مرة أخرى.");
const QString kTooLarge = QStringLiteral("الصورة كبيرة جداً. اختر صورة أصغر.");

// Hands out the real token, except for the calls it is told to fail (counted from 1).
class FailingTokenSource final : public IdentityTokenSource {
 public:
  FailingTokenSource(std::shared_ptr<IdentityTokenSource> real, QSet<int> failing)
      : real_(std::move(real)), failing_(std::move(failing)) {}
  QCoro::Task<std::optional<QString>> currentIdToken() override {
    if (failing_.contains(++calls_)) throw PlainError(QStringLiteral("the token service did not answer"));
    co_return co_await real_->currentIdToken();
  }

 private:
  std::shared_ptr<IdentityTokenSource> real_;
  QSet<int> failing_;
  int calls_ = 0;
};

// A JPEG file of exactly `size` bytes (a picture, padded after its end).
file_picker::PickedImage jpegOfSize(qsizetype size) {
  file_picker::PickedImage image = testing::jpegImage();
  image.bytes.append(QByteArray(size - image.bytes.size(), '\0'));
  return image;
}

class ConsultationChat : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_ = std::make_unique<testing::TestCloud>();
    device_ = std::make_unique<testing::TestDevice>(*cloud_);
    pharmacy_ =
        cloud_->registerPharmacy(*device_, {QStringLiteral("صيدلية النور"), QStringLiteral("07701234567")});
    device_->signIn(pharmacy_.customToken);
    patient_ = cloud_->tool().CreatePatient(
        {"مريض الاختبار", "07801234567", "بغداد", "حي الجامعة", "", std::nullopt, ""});
    id_ = cloud_->tool().OpenConsultation(patient_, "هل يمكن أخذ الدواء على معدة فارغة؟");
    cloud_->call("acceptPharmacyConsultation", {{"consultationId", id_}}, pharmacy_);
    kit_ = std::make_unique<Kit>(device_->services());
    kit_->navigation()->replaceAll({"PharmacistConsultationsScreen", QUrl("qrc:/list.qml")});
    kit_->navigation()->open({"ConsultationChatScreen", QUrl("qrc:/chat.qml")});
    chat_ = std::make_unique<ConsultationChatScreenState>();
    chat_->setConsultationId(QString::fromStdString(id_));
    chat_->setRole("pharmacist");
    chat_->attach(*kit_);
    ASSERT_TRUE(spinUntil([&] {
      return chat_->page() == ConsultationChatScreenState::Page::Chat &&
             chat_->messagesContent() != ConsultationChatScreenState::Content::Loading;
    }));
  }

  // The chat's messages as the server holds them, oldest first.
  std::vector<nlohmann::json> stored() {
    std::vector<nlohmann::json> messages;
    for (int row = 0; row < chat_->messages()->rowCount(); ++row) {
      const auto document = cloud_->document("consultations/" + id_ + "/messages/" +
                                             chat_->messages()->document(row).id().toStdString());
      if (document) messages.push_back(*document);
    }
    return messages;
  }
  ChatMessage* message(int row) { return static_cast<ChatMessage*>(chat_->messages()->item(row)); }
  void pick(std::optional<file_picker::PickedImage> image) {
    device_->filePicker().next = std::move(image);
    chat_->pickImage(ImageSource::Gallery);
    ASSERT_TRUE(spinUntil([&] { return !chat_->picking(); }));
  }
  void sendAndWait() {
    chat_->send();
    ASSERT_TRUE(spinUntil([&] { return !chat_->sending(); }));
  }

  std::unique_ptr<testing::TestCloud> cloud_;
  std::unique_ptr<testing::TestDevice> device_;
  testing::TestCloud::Pharmacy pharmacy_;
  std::string patient_;
  std::string id_;
  std::unique_ptr<Kit> kit_;
  std::unique_ptr<ConsultationChatScreenState> chat_;
};

TEST_F(ConsultationChat, AnImageAndATextBecomeTwoMessagesImageFirst) {
  EXPECT_TRUE(chat_->active());
  EXPECT_EQ(chat_->messagesContent(), ConsultationChatScreenState::Content::Empty);

  // Blanks alone send nothing.
  chat_->setDraft(QStringLiteral("   "));
  chat_->send();
  EXPECT_FALSE(chat_->sending());

  pick(testing::jpegImage());
  ASSERT_EQ(device_->filePicker().requests.size(), 1u);
  const auto& [source, limits] = device_->filePicker().requests.front();
  EXPECT_EQ(source, file_picker::ImageSource::Gallery);
  EXPECT_EQ(limits.maxWidth, 1600);
  EXPECT_EQ(limits.maxHeight, 1600);
  EXPECT_EQ(limits.quality, 72);
  EXPECT_TRUE(chat_->hasPickedImage());
  EXPECT_TRUE(chat_->pickedImagePreview().toString().startsWith("data:image/jpeg;base64,"));

  chat_->setDraft(QStringLiteral("  خذ الدواء بعد الأكل <b>مباشرة</b>  "));
  sendAndWait();
  ASSERT_TRUE(spinUntil([&] { return chat_->messages()->rowCount() == 2; }));
  EXPECT_FALSE(kit_->messageBars()->showing());
  EXPECT_TRUE(chat_->draft().isEmpty());
  EXPECT_FALSE(chat_->hasPickedImage());
  EXPECT_TRUE(message(0)->own());
  EXPECT_TRUE(message(0)->hasImage());
  EXPECT_TRUE(message(0)->text().isEmpty());
  // Sent trimmed, kept as written.
  EXPECT_EQ(message(1)->message().text, QStringLiteral("خذ الدواء بعد الأكل <b>مباشرة</b>"));
  // Shown isolated from whatever stands beside it.
  EXPECT_EQ(message(1)->text(), isolatedText(QStringLiteral("خذ الدواء بعد الأكل <b>مباشرة</b>")));
  EXPECT_FALSE(message(1)->hasImage());

  // The patient's messages are the other side's.
  cloud_->tool().SendMessage(id_, patient_, "شكراً", std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return chat_->messages()->rowCount() == 3; }));
  EXPECT_FALSE(message(2)->own());
}

// While the cloud is away the chat says it is not current and keeps its messages and its
// consultation as they were (a consultation not heard of is not an ended one).
TEST_F(ConsultationChat, WhileTheCloudIsAwayTheChatSaysSoAndKeepsWhatItHad) {
  cloud_->tool().SendMessage(id_, patient_, "شكراً", std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return chat_->messages()->rowCount() == 1; }));
  EXPECT_FALSE(chat_->stale());

  cloud_->stop();
  ASSERT_TRUE(spinUntil([&] { return chat_->stale(); }));
  EXPECT_EQ(chat_->messages()->rowCount(), 1);
  EXPECT_EQ(chat_->page(), ConsultationChatScreenState::Page::Chat);
  EXPECT_TRUE(chat_->active());

  cloud_->restart();
  ASSERT_TRUE(spinUntil([&] { return !chat_->stale(); }));
  EXPECT_EQ(chat_->messages()->rowCount(), 1);
  EXPECT_TRUE(chat_->active());
  cloud_->tool().SendMessage(id_, patient_, "وصلت", std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return chat_->messages()->rowCount() == 2; }));
}

// A chat opened while the cloud is away waits for its consultation, and says why.
TEST_F(ConsultationChat, AChatOpenedWhileTheCloudIsAwaySaysSoUntilItsConsultationArrives) {
  chat_.reset();
  cloud_->stop();
  chat_ = std::make_unique<ConsultationChatScreenState>();
  chat_->setConsultationId(QString::fromStdString(id_));
  chat_->setRole("pharmacist");
  chat_->attach(*kit_);
  ASSERT_TRUE(spinUntil([&] { return chat_->stale(); }));
  EXPECT_EQ(chat_->page(), ConsultationChatScreenState::Page::Loading);

  cloud_->restart();
  ASSERT_TRUE(spinUntil([&] { return chat_->page() == ConsultationChatScreenState::Page::Chat; }));
  ASSERT_TRUE(spinUntil([&] { return !chat_->stale(); }));
  EXPECT_TRUE(chat_->active());
}

TEST_F(ConsultationChat, ARetryAfterTheTextFailedSendsOnlyTheText) {
  pick(testing::jpegImage());
  chat_->setDraft(QStringLiteral("هذه صورة العلبة"));
  const auto real = identityTokenSource();
  setIdentityTokenSource(std::make_shared<FailingTokenSource>(real, QSet<int>{2}));
  sendAndWait();
  setIdentityTokenSource(real);

  EXPECT_EQ(kit_->messageBars()->text(), kSendFailed);
  EXPECT_EQ(kit_->messageBars()->kind(), MessageBars::Kind::Plain);
  // The image went; the text waits for the retry.
  EXPECT_FALSE(chat_->hasPickedImage());
  EXPECT_EQ(chat_->draft(), QStringLiteral("هذه صورة العلبة"));

  sendAndWait();
  ASSERT_TRUE(spinUntil([&] { return chat_->messages()->rowCount() == 2; }));
  testing::spinFor(300ms);
  const auto messages = stored();
  ASSERT_EQ(messages.size(), 2u);
  int images = 0;
  for (const auto& m : messages) images += m.value("image_path", std::string()).empty() ? 0 : 1;
  EXPECT_EQ(images, 1);
  EXPECT_EQ(messages.back().value("text", std::string()), "هذه صورة العلبة");
  EXPECT_TRUE(chat_->draft().isEmpty());
}

TEST_F(ConsultationChat, APictureOfUpToSevenMebibytesIsTakenAndALargerOneRefused) {
  struct Case {
    const char* name;
    std::optional<file_picker::PickedImage> image;
    std::optional<file_picker::FilePickerError> failure;
    bool picked;
    QString bar;
  };
  const Case cases[] = {
      {"exactly 7 MiB", jpegOfSize(7'340'032), std::nullopt, true, {}},
      {"one byte more", jpegOfSize(7'340'033), std::nullopt, false, kTooLarge},
      {"cancelled", std::nullopt, std::nullopt, false, {}},
      {"no camera",
       std::nullopt,
       file_picker::FilePickerError(file_picker::FilePickerError::Code::CameraUnavailable, "no camera"),
       false,
       {}},
  };
  const QByteArray earlier = testing::jpegImage(32).bytes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pick(testing::jpegImage(32));
    kit_->messageBars()->clear();
    device_->filePicker().failure = c.failure;
    pick(c.image);
    device_->filePicker().failure.reset();
    EXPECT_EQ(kit_->messageBars()->showing() ? kit_->messageBars()->text() : QString(), c.bar);
    // A picture that was not taken leaves the earlier one in place.
    EXPECT_EQ(chat_->pickedImageBytes().size(), c.picked ? c.image->bytes.size() : earlier.size());
  }

  // The largest picture taken is one the server takes too.
  pick(jpegOfSize(7'340'032));
  sendAndWait();
  EXPECT_FALSE(kit_->messageBars()->showing());
  ASSERT_TRUE(spinUntil([&] { return chat_->messages()->rowCount() == 1; }));
}

TEST_F(ConsultationChat, ALongTextIsKeptWholeAndItsSendIsRefusedWithAReason) {
  const QString refusal = QStringLiteral("يجب ألا تتجاوز الرسالة 2000 حرف.");
  const QString emoji = QString::fromUtf8("\xF0\x9F\x92\x8A");  // one character, two UTF-16 units
  struct Case {
    const char* name;
    QString typed;
    int length;       // as the server counts: trimmed, in characters
    QString counter;  // shown near the limit
  };
  const Case cases[] = {
      {"short", QStringLiteral("  شكراً  "), 5, QString()},
      {"below the counter", QString(1799, QChar(0x0633)), 1799, QString()},
      {"near the limit", QString(1800, QChar(0x0633)), 1800, QStringLiteral("1800/2000")},
      {"at the limit in characters", QString(1999, QChar('a')) + emoji, 2000, QStringLiteral("2000/2000")},
      {"at the limit with blanks around",
       QStringLiteral("  ") + QString(2000, QChar('a')) + QStringLiteral(" \n"), 2000,
       QStringLiteral("2000/2000")},
      {"a pasted page", QString(5000, QChar(0x0633)), 5000, QStringLiteral("5000/2000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chat_->setDraft(c.typed);
    // Nothing typed is cut.
    EXPECT_EQ(chat_->draft(), c.typed);
    EXPECT_EQ(chat_->draftLength(), c.length);
    EXPECT_EQ(chat_->overLimit(), c.length > 2000);
    EXPECT_EQ(chat_->counterText(), c.counter);
  }

  // Over the limit: nothing goes, the picked image neither; the reason shows above the composer
  // until the text is short enough.
  pick(testing::jpegImage());
  chat_->send();
  EXPECT_FALSE(chat_->sending());
  EXPECT_EQ(chat_->sendRefusal(), refusal);
  EXPECT_EQ(chat_->draft().size(), 5000);
  EXPECT_TRUE(chat_->hasPickedImage());
  chat_->setDraft(QString(2001, QChar(0x0633)));
  EXPECT_EQ(chat_->sendRefusal(), refusal);
  testing::spinFor(200ms);
  EXPECT_EQ(chat_->messages()->rowCount(), 0);

  // Shortened to the limit: the reason goes, and the server takes the whole text.
  const QString text = QString(1999, QChar('a')) + emoji;
  chat_->setDraft(text);
  EXPECT_TRUE(chat_->sendRefusal().isEmpty());
  sendAndWait();
  EXPECT_FALSE(kit_->messageBars()->showing());
  ASSERT_TRUE(spinUntil([&] { return chat_->messages()->rowCount() == 2; }));
  EXPECT_EQ(message(1)->message().text, text);
  EXPECT_TRUE(chat_->draft().isEmpty());
}

TEST_F(ConsultationChat, ThePatientEndingTheConsultationTurnsTheChatIntoItsEndedFormAtOnce) {
  pick(testing::jpegImage());
  chat_->setDraft(QStringLiteral("نص لم يرسل"));
  cloud_->tool().EndConsultation(id_, patient_);
  ASSERT_TRUE(spinUntil([&] { return !chat_->active(); }));
  EXPECT_EQ(chat_->endedText(), QStringLiteral("أنهى المريض الاستشارة"));
  // What was typed and picked stays, unsent.
  EXPECT_TRUE(chat_->hasPickedImage());
  EXPECT_EQ(chat_->draft(), QStringLiteral("نص لم يرسل"));
  EXPECT_EQ(kit_->navigation()->current(), QStringLiteral("ConsultationChatScreen"));
}

TEST_F(ConsultationChat, EndingAsksFirstAndClosesTheChatOnlyWhenConfirmed) {
  for (const QVariant& answer : {QVariant(false), QVariant()}) {
    chat_->endConsultation();
    ASSERT_NE(kit_->dialogs()->top(), nullptr);
    EXPECT_EQ(kit_->dialogs()->top()->properties.value("cancelText").toString(), QStringLiteral("تراجع"));
    kit_->dialogs()->answer(kit_->dialogs()->top()->id, answer);
    ASSERT_TRUE(spinUntil([&] { return !chat_->ending(); }));
    EXPECT_EQ(cloud_->document("consultations/" + id_)->value("status", std::string()), "accepted");
  }

  chat_->endConsultation();
  EXPECT_EQ(kit_->dialogs()->top()->properties.value("text").toString(),
            QStringLiteral("سيتم إغلاق المحادثة للطرفين مع الاحتفاظ بها في الأرشيف."));
  kit_->dialogs()->answer(kit_->dialogs()->top()->id, true);
  ASSERT_TRUE(spinUntil([&] { return kit_->navigation()->depth() == 1; }));
  const auto consultation = cloud_->document("consultations/" + id_);
  EXPECT_EQ(consultation->value("status", std::string()), "completed");
  EXPECT_EQ(consultation->value("ended_by_role", std::string()), "pharmacist");
  ASSERT_TRUE(spinUntil([&] { return !chat_->active(); }));
  EXPECT_EQ(chat_->endedText(), QStringLiteral("أنهى الصيدلي الاستشارة"));
}

TEST_F(ConsultationChat, AnImageIsLinkedOnceWhileItsLinkHoldsAndTheEnlargedViewGetsAFreshLink) {
  cloud_->tool().SendMessage(id_, patient_, "هذه الوصفة", testing::jpegImage().bytes.toStdString());
  ASSERT_TRUE(spinUntil([&] { return chat_->messages()->rowCount() == 1; }));
  ChatMessage* picture = message(0);
  EXPECT_FALSE(picture->own());
  EXPECT_TRUE(picture->hasImage());
  EXPECT_EQ(picture->text(), isolatedText(QStringLiteral("هذه الوصفة")));

  picture->loadImage();
  ASSERT_TRUE(spinUntil([&] { return !picture->imageUrl().isEmpty(); }));
  EXPECT_EQ(chat_->imageLinkRequests(), 1);
  // Shown again (its bubble made anew): the link at hand serves.
  picture->loadImage();
  testing::spinFor(200ms);
  EXPECT_EQ(chat_->imageLinkRequests(), 1);

  picture->openImage();
  ASSERT_TRUE(spinUntil([&] { return kit_->dialogs()->top() != nullptr; }));
  EXPECT_EQ(chat_->imageLinkRequests(), 2);
  EXPECT_EQ(kit_->dialogs()->top()->component.toString(),
            QStringLiteral("qrc:/Vantor/Desk/chat/ConsultationImageDialog.qml"));
  EXPECT_FALSE(kit_->dialogs()->top()->properties.value("source").toUrl().isEmpty());
  kit_->dialogs()->answer(kit_->dialogs()->top()->id, {});

  // An image that cannot be shown from its link (not a picture, or the storage did not answer)
  // is said to be unavailable, and the next showing asks for a new link.
  for (const Picture::Status failure : {Picture::Status::CannotShow, Picture::Status::Unreachable}) {
    const int requests = chat_->imageLinkRequests();
    picture->imageLoadFailed(static_cast<int>(failure));
    EXPECT_TRUE(picture->imageUnavailable());
    EXPECT_TRUE(picture->imageUrl().isEmpty());
    picture->loadImage();
    ASSERT_TRUE(spinUntil([&] { return !picture->imageUrl().isEmpty(); }));
    EXPECT_EQ(chat_->imageLinkRequests(), requests + 1);
    EXPECT_FALSE(picture->imageUnavailable());
  }

  // A link that ran out while the chat stayed open is replaced at once, without a word; if the
  // fresh one is refused too, the image is unavailable (no endless asking).
  const int requests = chat_->imageLinkRequests();
  picture->imageLoadFailed(static_cast<int>(Picture::Status::LinkExpired));
  EXPECT_FALSE(picture->imageUnavailable());
  ASSERT_TRUE(spinUntil([&] { return !picture->imageUrl().isEmpty(); }));
  EXPECT_EQ(chat_->imageLinkRequests(), requests + 1);
  picture->imageLoadFailed(static_cast<int>(Picture::Status::LinkExpired));
  EXPECT_TRUE(picture->imageUnavailable());
  testing::spinFor(200ms);
  EXPECT_EQ(chat_->imageLinkRequests(), requests + 1);
}

TEST_F(ConsultationChat, AConsultationStillWaitingForAPharmacyShowsTheEndedForm) {
  const std::string waiting = cloud_->tool().OpenConsultation(patient_, "سؤال لم يقبل بعد");
  ConsultationChatScreenState other;
  other.setConsultationId(QString::fromStdString(waiting));
  other.setRole("pharmacist");
  other.attach(*kit_);
  ASSERT_TRUE(spinUntil([&] { return other.page() == ConsultationChatScreenState::Page::Chat; }));
  EXPECT_FALSE(other.active());
  EXPECT_EQ(other.endedText(), QStringLiteral("تم إنهاء الاستشارة"));

  // An identifier that names no single consultation is not read at all.
  ConsultationChatScreenState nowhere;
  nowhere.setConsultationId(QStringLiteral("a/b"));
  nowhere.attach(*kit_);
  EXPECT_EQ(nowhere.page(), ConsultationChatScreenState::Page::Failed);
}

}  // namespace
}  // namespace vantor
