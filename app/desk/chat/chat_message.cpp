#include "desk/chat/chat_message.h"

#include "core/text_utils.h"
#include "desk/chat/consultation_chat_screen_state.h"
#include "ui/picture.h"

namespace vantor {

ChatMessage::ChatMessage(ConsultationMessage message, bool own, ConsultationChatScreenState* chat,
                         QObject* parent)
    : QObject(parent), message_(std::move(message)), own_(own), chat_(chat) {}

void ChatMessage::setMessage(ConsultationMessage message, bool own) {
  const bool imageMoved = message.imagePath != message_.imagePath;
  message_ = std::move(message);
  own_ = own;
  if (imageMoved) {
    link_.reset();
    renewedExpiredLink_ = false;
    imageUrl_.clear();
    imageUnavailable_ = false;
    emit imageChanged();
  }
  emit changed();
}

QString ChatMessage::text() const { return isolatedText(message_.text); }

bool ChatMessage::hasUsableLink(const QDateTime& now) const {
  return link_ && link_->expiresAt > now.addSecs(kLinkMarginSeconds);
}

void ChatMessage::loadImage() {
  if (chat_ && hasImage()) chat_->loadImage(this);
}

void ChatMessage::imageLoadFailed(int pictureStatus) {
  link_.reset();
  if (static_cast<Picture::Status>(pictureStatus) == Picture::Status::LinkExpired && !renewedExpiredLink_ &&
      chat_) {
    // The chat stayed open longer than the link lasted.
    renewedExpiredLink_ = true;
    imageUrl_.clear();
    emit imageChanged();
    chat_->loadImage(this);
    return;
  }
  setImageUnavailable();
}

void ChatMessage::openImage() {
  if (chat_ && hasImage() && !opening_) chat_->openImage(this);
}

void ChatMessage::setLink(const ConsultationImageLink& link) {
  link_ = link;
  imageUnavailable_ = false;
  imageUrl_ = QUrl(link.url);
  emit imageChanged();
}

void ChatMessage::setImageUnavailable() {
  imageUrl_.clear();
  imageUnavailable_ = true;
  emit imageChanged();
}

void ChatMessage::setOpening(bool opening) {
  if (opening_ == opening) return;
  opening_ = opening;
  emit openingChanged();
}

}  // namespace vantor
