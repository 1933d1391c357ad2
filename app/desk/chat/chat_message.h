// One message of a consultation's chat as its bubble shows it: whose it is, its text, and its
// image, reached only through a short-lived link that the chat fetches when the bubble shows.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QtQml/qqmlregistration.h>

#include "desk/consultations/consultation_records.h"

namespace vantor {

class ConsultationChatScreenState;

// A link to a consultation image and until when it may be used.
struct ConsultationImageLink {
  QString url;
  QDateTime expiresAt;
};

class ChatMessage : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(bool own READ own NOTIFY changed)
  // The message's text, isolated (text_utils.h); empty when it has none.
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(bool hasImage READ hasImage NOTIFY changed)
  // The image's link once there is one; empty while it is fetched or when it failed.
  Q_PROPERTY(QUrl imageUrl READ imageUrl NOTIFY imageChanged)
  // No link could be had, or the image did not load from it.
  Q_PROPERTY(bool imageUnavailable READ imageUnavailable NOTIFY imageChanged)
  // A fresh link for the enlarged image is being fetched.
  Q_PROPERTY(bool opening READ opening NOTIFY openingChanged)

 public:
  ChatMessage(ConsultationMessage message, bool own, ConsultationChatScreenState* chat,
              QObject* parent = nullptr);

  void setMessage(ConsultationMessage message, bool own);
  const ConsultationMessage& message() const { return message_; }

  bool own() const { return own_; }
  QString text() const;
  bool hasImage() const { return !message_.imagePath.isEmpty(); }
  QUrl imageUrl() const { return imageUrl_; }
  bool imageUnavailable() const { return imageUnavailable_; }
  bool opening() const { return opening_; }

  // The bubble's image is shown: uses the link at hand while it is still good for a while,
  // else fetches one.
  Q_INVOKABLE void loadImage();
  // The image did not show from its link, for the reason a Picture's status says: a link that
  // ran out is replaced by a fresh one, once; otherwise (or when the fresh one fails too) the
  // image is said to be unavailable, and its next showing fetches a new link.
  Q_INVOKABLE void imageLoadFailed(int pictureStatus);
  // Shows the image enlarged, from a link fetched for it.
  Q_INVOKABLE void openImage();

  // The link at hand when it stays good for at least `margin` from `now`.
  bool hasUsableLink(const QDateTime& now) const;
  // For the chat: the state of the image as its link requests end.
  void setFetching(bool fetching) { fetching_ = fetching; }
  bool fetching() const { return fetching_; }
  void setLink(const ConsultationImageLink& link);
  void setImageUnavailable();
  void setOpening(bool opening);

  // How long before its end a link is no longer handed to a new image.
  static constexpr int kLinkMarginSeconds = 30;

 signals:
  void changed();
  void imageChanged();
  void openingChanged();

 private:
  ConsultationMessage message_;
  bool own_ = false;
  QPointer<ConsultationChatScreenState> chat_;
  std::optional<ConsultationImageLink> link_;
  QUrl imageUrl_;
  bool imageUnavailable_ = false;
  bool fetching_ = false;
  bool opening_ = false;
  // A fresh link was fetched already after this image's link ran out.
  bool renewedExpiredLink_ = false;
};

}  // namespace vantor
