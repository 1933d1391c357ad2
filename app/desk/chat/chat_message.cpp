#include "desk/chat/chat_message.h"

#include "core/text_utils.h"
#include "desk/chat/consultation_chat_screen_state.h"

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

void ChatMessage::imageLoadFailed() {
  link_.reset();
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
