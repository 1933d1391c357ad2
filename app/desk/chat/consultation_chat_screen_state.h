// The private chat of one consultation between the accepting pharmacy and the patient: the
// consultation and its messages followed live, text and one image at a time sent through the
// backend's functions, the images of both sides through short-lived links, and the end of the
// consultation. The screen writes nothing into the database itself.
#pragma once

#include <QAbstractItemModel>
#include <QByteArray>
#include <QString>
#include <QUrl>

#include "desk/chat/chat_message.h"
#include "desk/consultations/consultation_records.h"
#include "ui/document_list_model.h"
#include "ui/live_query.h"
#include "ui/screen_state.h"

namespace vantor {

class ConsultationChatScreenState : public ScreenState {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString consultationId READ consultationId WRITE setConsultationId NOTIFY consultationIdChanged)
  Q_PROPERTY(QString role READ role WRITE setRole NOTIFY roleChanged)
  Q_PROPERTY(Page page READ page NOTIFY pageChanged)
  // The chat is open: the consultation is accepted.
  Q_PROPERTY(bool active READ active NOTIFY consultationChanged)
  // Who ended it, in the language in force (the ended form's banner).
  Q_PROPERTY(QString endedText READ endedText NOTIFY consultationChanged)
  Q_PROPERTY(QAbstractItemModel* messages READ messages CONSTANT)
  Q_PROPERTY(Content messagesContent READ messagesContent NOTIFY messagesContentChanged)
  // The message being written, as written: it is never cut, however long. A text of more than
  // `maxTextLength` characters (trimmed, as the server counts them) is not sent.
  Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
  Q_PROPERTY(int maxTextLength READ maxTextLength CONSTANT)
  Q_PROPERTY(int draftLength READ draftLength NOTIFY draftChanged)
  Q_PROPERTY(bool overLimit READ overLimit NOTIFY draftChanged)
  // "1850/2000" near and over the limit; empty otherwise.
  Q_PROPERTY(QString counterText READ counterText NOTIFY draftChanged)
  // Why the last send was refused (the text is over the limit), until the text is short enough.
  Q_PROPERTY(QString sendRefusal READ sendRefusal NOTIFY sendRefusalChanged)
  Q_PROPERTY(bool hasPickedImage READ hasPickedImage NOTIFY pickedImageChanged)
  // The picked image, for its preview.
  Q_PROPERTY(QUrl pickedImagePreview READ pickedImagePreview NOTIFY pickedImageChanged)
  Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
  Q_PROPERTY(bool picking READ picking NOTIFY pickingChanged)
  Q_PROPERTY(bool ending READ ending NOTIFY endingChanged)

 public:
  enum class Page { Loading, Failed, Chat };
  Q_ENUM(Page)
  enum class Content { Loading, Failed, Empty, List };
  Q_ENUM(Content)
  enum class ImageSource { Camera, Gallery };
  Q_ENUM(ImageSource)

  // The server takes texts of at most this many characters.
  static constexpr int kMaxTextLength = 2000;
  // From this many characters on, the composer shows how many there are.
  static constexpr int kCounterFrom = 1800;
  // The largest picture that may be sent (7 MiB).
  static constexpr qsizetype kMaxImageBytes = 7 * 1024 * 1024;

  explicit ConsultationChatScreenState(QObject* parent = nullptr);
  ~ConsultationChatScreenState() override;

  QString consultationId() const { return consultationId_; }
  void setConsultationId(const QString& id);
  QString role() const { return role_; }
  void setRole(const QString& role);

  Page page() const { return page_; }
  const ConsultationDocument& consultation() const { return consultation_; }
  bool active() const { return consultation_.status == consultation::kAccepted; }
  QString endedText() const;
  DocumentListModel* messages() { return &messages_; }
  Content messagesContent() const;
  QString draft() const { return draft_; }
  void setDraft(const QString& text);
  int maxTextLength() const { return kMaxTextLength; }
  int draftLength() const { return draftLength_; }
  bool overLimit() const { return draftLength_ > kMaxTextLength; }
  QString counterText() const;
  QString sendRefusal() const;
  bool hasPickedImage() const { return !pickedImageBytes_.isEmpty(); }
  QUrl pickedImagePreview() const { return pickedImagePreview_; }
  const QByteArray& pickedImageBytes() const { return pickedImageBytes_; }
  bool sending() const { return sending_; }
  bool picking() const { return picking_; }
  bool ending() const { return ending_; }
  // How many image links this chat has asked the backend for.
  int imageLinkRequests() const { return imageLinkRequests_; }

  Q_INVOKABLE void send();
  Q_INVOKABLE void pickImage(vantor::ConsultationChatScreenState::ImageSource source);
  Q_INVOKABLE void discardPickedImage();
  Q_INVOKABLE void endConsultation();

  // For the bubbles: fetch an image's link when it shows, and show one enlarged.
  void loadImage(ChatMessage* message);
  void openImage(ChatMessage* message);

 signals:
  void consultationIdChanged();
  void roleChanged();
  void pageChanged();
  void consultationChanged();
  void messagesContentChanged();
  void draftChanged();
  void sendRefusalChanged();
  void pickedImageChanged();
  void sendingChanged();
  void pickingChanged();
  void endingChanged();

 protected:
  void start() override;

 private:
  QCoro::Task<> sendMessage();
  QCoro::Task<> pick(ImageSource source);
  QCoro::Task<> end();
  QCoro::Task<> fetchImageLink(QPointer<ChatMessage> message);
  QCoro::Task<> showImage(QPointer<ChatMessage> message);
  QCoro::Task<ConsultationImageLink> requestImageLink(QString path);

  void setPage(Page page);
  void setSending(bool sending);
  void setEnding(bool ending);
  void setPicking(bool picking);
  void setPickedImage(QByteArray bytes);
  void setSendRefused(bool refused);
  bool isOwn(const ConsultationMessage& message) const { return message.senderRole == role_; }

  QString consultationId_;
  QString role_ = QString(consultation::kPharmacistRole);
  Page page_ = Page::Loading;
  ConsultationDocument consultation_;
  bool messagesFailed_ = false;
  QString draft_;
  int draftLength_ = 0;
  bool sendRefused_ = false;
  QByteArray pickedImageBytes_;
  QString pickedImageContentType_ = QStringLiteral("image/jpeg");
  QUrl pickedImagePreview_;
  bool sending_ = false;
  bool picking_ = false;
  bool ending_ = false;
  int imageLinkRequests_ = 0;
  LiveQuery messagesQuery_;
  DocumentListModel messages_;
  // Last, so that it goes first: no snapshot reaches a half-destroyed state.
  firestore::ListenerRegistration consultationListener_;
};

}  // namespace vantor
