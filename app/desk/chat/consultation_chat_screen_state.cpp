#include "desk/chat/consultation_chat_screen_state.h"

#include <QDebug>
#include <QSet>

#include "core/app_translations.h"
#include "core/data/action_outcomes.h"
#include "core/date_utils.h"
#include "core/functions/error_messages.h"
#include "core/functions/function_transport.h"
#include "core/vantor_app.h"
#include "ui/failures.h"
#include "vantor/file_picker/file_picker.h"

namespace vantor {

namespace {

constexpr int kPickedImageSide = 1600;
constexpr int kPickedImageQuality = 72;
// A link whose answer says nothing of its end is used for this long.
constexpr int kDefaultLinkSeconds = 120;

Json consultationArguments(const QString& consultationId) {
  return Json{{"consultationId", consultationId.toStdString()}};
}

// A message this screen sent is a new one of its role: one the chat did not hold when the send
// began, with that text (an image message has no text).
DocumentTest sentMessage(QSet<QString> knownBefore, QString role, QString text, bool image) {
  return [knownBefore = std::move(knownBefore), role = std::move(role), text = std::move(text),
          image](const firestore::DocumentSnapshot& snapshot) {
    if (knownBefore.contains(snapshot.id())) return false;
    const ConsultationMessage message = ConsultationMessage::read(snapshot);
    return message.senderRole == role && message.text == text && message.imagePath.isEmpty() != image;
  };
}

QSet<QString> knownMessageIds(const DocumentListModel& messages) {
  const QStringList ids = messages.documentIds();
  return QSet<QString>(ids.cbegin(), ids.cend());
}

// The characters of a text as the server counts them: trimmed, in code points.
int serverLength(const QString& text) { return static_cast<int>(text.trimmed().toUcs4().size()); }

}  // namespace

ConsultationChatScreenState::ConsultationChatScreenState(QObject* parent) : ScreenState(parent) {
  messages_.setItems(
      [this](const firestore::DocumentSnapshot& snapshot) -> QObject* {
        ConsultationMessage message = ConsultationMessage::read(snapshot);
        const bool own = isOwn(message);
        return new ChatMessage(std::move(message), own, this);
      },
      [this](QObject* item, const firestore::DocumentSnapshot& snapshot) {
        ConsultationMessage message = ConsultationMessage::read(snapshot);
        const bool own = isOwn(message);
        static_cast<ChatMessage*>(item)->setMessage(std::move(message), own);
      });
  connect(&messagesQuery_, &LiveQuery::loadedChanged, this,
          &ConsultationChatScreenState::messagesContentChanged);
  connect(&messages_, &DocumentListModel::countChanged, this,
          &ConsultationChatScreenState::messagesContentChanged);
  connect(&messagesQuery_, &LiveQuery::staleChanged, this, &ConsultationChatScreenState::staleChanged);
  connect(&messagesQuery_, &LiveQuery::failed, this, [this](const firestore::FirestoreException& failure) {
    qDebug().noquote() << "the chat's messages cannot be followed:" << failure.what();
    messagesFailed_ = true;
    emit messagesContentChanged();
  });
  connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, this,
          &ConsultationChatScreenState::consultationChanged);
  connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, this,
          &ConsultationChatScreenState::sendRefusalChanged);
}

ConsultationChatScreenState::~ConsultationChatScreenState() {
  consultationListener_.remove();
  messages_.unfollow();
}

void ConsultationChatScreenState::setConsultationId(const QString& id) {
  if (consultationId_ == id) return;
  consultationId_ = id;
  emit consultationIdChanged();
}

void ConsultationChatScreenState::setRole(const QString& role) {
  if (role_ == role) return;
  role_ = role;
  emit roleChanged();
}

void ConsultationChatScreenState::start() {
  const firestore::DocumentReference reference = consultationReference(consultationId_);
  if (!reference.isValid()) {
    qDebug().noquote() << "no consultation to chat in:" << consultationId_;
    setPage(Page::Failed);
    return;
  }
  firestore::Firestore& database = *services().database;
  consultationListener_ = database.listen(
      reference,
      [this](const firestore::DocumentSnapshot& snapshot) {
        // Not current: what was read last stays (nothing, before the first snapshot).
        setConsultationStale(snapshot.metadata().fromCache);
        if (snapshot.metadata().fromCache) return;
        // A consultation that does not exist reads as one without fields: ended.
        consultation_ = ConsultationDocument::read(snapshot);
        emit consultationChanged();
        setPage(Page::Chat);
      },
      [this](const firestore::FirestoreException& failure) {
        qDebug().noquote() << "the consultation cannot be followed:" << failure.what();
        setConsultationStale(false);
        setPage(Page::Failed);
      },
      firestore::ListenOptions{/*includeMetadataChanges=*/true});
  messages_.follow(messagesQuery_);
  messagesQuery_.start(database, consultationMessagesQuery(consultationId_));
}

void ConsultationChatScreenState::setConsultationStale(bool stale) {
  if (consultationStale_ == stale) return;
  const bool before = this->stale();
  consultationStale_ = stale;
  if (this->stale() != before) emit staleChanged();
}

void ConsultationChatScreenState::setPage(Page page) {
  if (page_ == page) return;
  page_ = page;
  emit pageChanged();
}

QString ConsultationChatScreenState::endedText() const {
  if (consultation_.endedByRole == QLatin1String("pharmacist"))
    return appText(QStringLiteral("أنهى الصيدلي الاستشارة"));
  if (consultation_.endedByRole == QLatin1String("patient"))
    return appText(QStringLiteral("أنهى المريض الاستشارة"));
  return appText(QStringLiteral("تم إنهاء الاستشارة"));
}

ConsultationChatScreenState::Content ConsultationChatScreenState::messagesContent() const {
  if (messagesFailed_) return Content::Failed;
  if (!messagesQuery_.loaded()) return Content::Loading;
  return messages_.count() == 0 ? Content::Empty : Content::List;
}

void ConsultationChatScreenState::setDraft(const QString& text) {
  if (text == draft_) return;
  draft_ = text;
  draftLength_ = serverLength(draft_);
  emit draftChanged();
  if (!overLimit()) setSendRefused(false);
}

QString ConsultationChatScreenState::counterText() const {
  if (draftLength_ < kCounterFrom) return {};
  return QStringLiteral("%1/%2").arg(draftLength_).arg(kMaxTextLength);
}

QString ConsultationChatScreenState::sendRefusal() const {
  return sendRefused_ ? appText(QStringLiteral("يجب ألا تتجاوز الرسالة 2000 حرف.")) : QString();
}

void ConsultationChatScreenState::setSendRefused(bool refused) {
  if (sendRefused_ == refused) return;
  sendRefused_ = refused;
  emit sendRefusalChanged();
}

void ConsultationChatScreenState::setSending(bool sending) {
  if (sending_ == sending) return;
  sending_ = sending;
  emit sendingChanged();
}

void ConsultationChatScreenState::setEnding(bool ending) {
  if (ending_ == ending) return;
  ending_ = ending;
  emit endingChanged();
}

void ConsultationChatScreenState::setPicking(bool picking) {
  if (picking_ == picking) return;
  picking_ = picking;
  emit pickingChanged();
}

void ConsultationChatScreenState::setPickedImage(QByteArray bytes) {
  pickedImageBytes_ = std::move(bytes);
  pickedImageContentType_ = QStringLiteral("image/jpeg");
  pickedImagePreview_ = pickedImageBytes_.isEmpty() ? QUrl()
                                                    : QUrl(QStringLiteral("data:image/jpeg;base64,") +
                                                           QString::fromLatin1(pickedImageBytes_.toBase64()));
  emit pickedImageChanged();
}

void ConsultationChatScreenState::discardPickedImage() {
  if (hasPickedImage()) setPickedImage({});
}

// ---- sending ----

void ConsultationChatScreenState::send() {
  if (sending_) return;
  if (draft_.trimmed().isEmpty() && !hasPickedImage()) return;
  // The server would refuse it: nothing goes, the picked image neither, and nothing is cut.
  if (overLimit()) {
    setSendRefused(true);
    return;
  }
  setSending(true);
  launch(sendMessage());
}

QCoro::Task<> ConsultationChatScreenState::sendMessage() {
  const QString text = draft_.trimmed();
  try {
    if (hasPickedImage()) {
      const Json arguments{{"consultationId", consultationId_.toStdString()},
                           {"imageBase64", pickedImageBytes_.toBase64().toStdString()},
                           {"contentType", pickedImageContentType_.toStdString()}};
      const OutcomeCheck sent = queryCheck(*services().database, consultationMessagesQuery(consultationId_),
                                           sentMessage(knownMessageIds(messages_), role_, QString(), true));
      QCoro::Task<> outcome = confirmedOutcome(
          *this,
          withoutResult(callVantorFunction(QStringLiteral("sendPharmacyConsultationImage"), arguments)),
          sent);
      co_await guarded(std::move(outcome));
      // The image is in the chat now: whatever happens to the text, it is not sent again.
      setPickedImage({});
    }
    if (!text.isEmpty()) {
      const Json arguments{{"consultationId", consultationId_.toStdString()}, {"text", text.toStdString()}};
      const OutcomeCheck sent = queryCheck(*services().database, consultationMessagesQuery(consultationId_),
                                           sentMessage(knownMessageIds(messages_), role_, text, false));
      QCoro::Task<> outcome = confirmedOutcome(
          *this,
          withoutResult(callVantorFunction(QStringLiteral("sendPharmacyConsultationMessage"), arguments)),
          sent);
      co_await guarded(std::move(outcome));
      // Only what was sent goes; a text written meanwhile stays.
      if (draft_.trimmed() == text) setDraft(QString());
    }
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    qDebug().noquote() << "a chat message was not sent:" << userFailureMessage(std::current_exception());
    showMessage(MessageBars::Kind::Plain,
                appText(QStringLiteral("تعذر إرسال الرسالة. تحقق من الاتصال وحاول مرة أخرى.")));
  }
  setSending(false);
}

// ---- picking an image ----

void ConsultationChatScreenState::pickImage(ImageSource source) {
  if (picking_ || sending_) return;
  setPicking(true);
  launch(pick(source));
}

QCoro::Task<> ConsultationChatScreenState::pick(ImageSource source) {
  std::optional<file_picker::PickedImage> picked;
  try {
    file_picker::ImageLimits limits;
    limits.maxWidth = kPickedImageSide;
    limits.maxHeight = kPickedImageSide;
    limits.quality = kPickedImageQuality;
    picked = co_await guarded(services().filePicker->pickImage(
        source == ImageSource::Camera ? file_picker::ImageSource::Camera : file_picker::ImageSource::Gallery,
        limits));
  } catch (const ScreenGone&) {
    throw;
  } catch (const std::exception& failure) {
    // Nothing is said: the picture simply is not taken (a camera the desktop lacks included).
    qDebug().noquote() << "no picture was picked:" << failure.what();
  }
  setPicking(false);
  if (!picked) co_return;
  if (picked->bytes.size() > kMaxImageBytes) {
    showMessage(MessageBars::Kind::Plain, appText(QStringLiteral("الصورة كبيرة جداً. اختر صورة أصغر.")));
    co_return;
  }
  // Every picked picture is sent as JPEG, whatever the file was.
  setPickedImage(std::move(picked->bytes));
}

// ---- ending ----

void ConsultationChatScreenState::endConsultation() {
  if (ending_) return;
  setEnding(true);
  launch(end());
}

QCoro::Task<> ConsultationChatScreenState::end() {
  const QVariantMap question{
      {QStringLiteral("title"), appText(QStringLiteral("إنهاء الاستشارة"))},
      {QStringLiteral("text"),
       appText(QStringLiteral("سيتم إغلاق المحادثة للطرفين مع الاحتفاظ بها في الأرشيف."))},
      {QStringLiteral("confirmText"), appText(QStringLiteral("إنهاء الاستشارة"))},
      {QStringLiteral("cancelText"), appText(QStringLiteral("تراجع"))}};
  const bool confirmed = co_await guarded(kit().dialogs()->confirm(this, question));
  if (!confirmed) {
    setEnding(false);
    co_return;
  }
  const QString function = role_ == consultation::kPharmacistRole
                               ? QStringLiteral("endPharmacyConsultation")
                               : QStringLiteral("endPatientPharmacyConsultation");
  try {
    // Ended, the consultation is no longer accepted and names the side that ended it.
    const QString endedBy = role_ == consultation::kPharmacistRole ? QString(consultation::kPharmacistRole)
                                                                   : QStringLiteral("patient");
    const OutcomeCheck ended =
        documentCheck(*services().database, consultationReference(consultationId_),
                      [endedBy](const firestore::DocumentSnapshot& now) {
                        const ConsultationDocument consultation = ConsultationDocument::read(now);
                        return now.exists() && consultation.status != consultation::kAccepted &&
                               consultation.endedByRole == endedBy;
                      });
    QCoro::Task<> outcome = confirmedOutcome(
        *this, withoutResult(callVantorFunction(function, consultationArguments(consultationId_))), ended);
    co_await guarded(std::move(outcome));
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    qDebug().noquote() << "the consultation was not ended:" << userFailureMessage(std::current_exception());
    showMessage(MessageBars::Kind::Plain, appText(QStringLiteral("تعذر إنهاء الاستشارة. حاول مرة أخرى.")));
    setEnding(false);
    co_return;
  }
  setEnding(false);
  kit().navigation()->pop();
}

// ---- images ----

QCoro::Task<ConsultationImageLink> ConsultationChatScreenState::requestImageLink(QString path) {
  ++imageLinkRequests_;
  const Json arguments{{"consultationId", consultationId_.toStdString()}, {"path", path.toStdString()}};
  const Json answer = co_await guarded(
      callVantorFunction(QStringLiteral("getPharmacyConsultationImageAccessUrl"), arguments));
  ConsultationImageLink link;
  if (const auto url = answer.find("url"); url != answer.end()) link.url = jsonTextForm(*url).trimmed();
  const QDateTime now = QDateTime::currentDateTime();
  link.expiresAt = now.addSecs(kDefaultLinkSeconds);
  if (const auto expires = answer.find("expiresAt"); expires != answer.end() && expires->is_string()) {
    if (const std::optional<QDateTime> parsed =
            parseVantorDate(QString::fromStdString(expires->get<std::string>())))
      link.expiresAt = *parsed;
  }
  co_return link;
}

void ConsultationChatScreenState::loadImage(ChatMessage* message) {
  if (!message || message->fetching()) return;
  if (message->hasUsableLink(QDateTime::currentDateTime())) return;
  message->setFetching(true);
  launch(fetchImageLink(message));
}

QCoro::Task<> ConsultationChatScreenState::fetchImageLink(QPointer<ChatMessage> message) {
  const QString path = message->message().imagePath;
  std::optional<ConsultationImageLink> link;
  try {
    link = co_await requestImageLink(path);
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    qDebug().noquote() << "no link to a chat image:" << userFailureMessage(std::current_exception());
  }
  if (!message) co_return;
  message->setFetching(false);
  if (message->message().imagePath != path) co_return;
  if (link && !link->url.isEmpty())
    message->setLink(*link);
  else
    message->setImageUnavailable();
}

void ConsultationChatScreenState::openImage(ChatMessage* message) {
  if (!message || message->opening()) return;
  message->setOpening(true);
  launch(showImage(message));
}

QCoro::Task<> ConsultationChatScreenState::showImage(QPointer<ChatMessage> message) {
  // The enlarged image gets a link of its own: the one the bubble used may be near its end.
  std::optional<ConsultationImageLink> link;
  try {
    link = co_await requestImageLink(message->message().imagePath);
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    qDebug().noquote() << "no link to enlarge a chat image:" << userFailureMessage(std::current_exception());
  }
  if (message) message->setOpening(false);
  if (!link || link->url.isEmpty()) {
    showMessage(MessageBars::Kind::Plain, appText(QStringLiteral("تعذر تحميل الصورة.")));
    co_return;
  }
  if (message) message->setLink(*link);
  const QVariantMap properties{{QStringLiteral("source"), QUrl(link->url)}};
  co_await guarded(kit().dialogs()->open(
      this, QUrl(QStringLiteral("qrc:/Vantor/Desk/chat/ConsultationImageDialog.qml")), properties));
}

}  // namespace vantor
