list(APPEND desk_sources
  chat/chat_message.cpp chat/chat_message.h
  chat/consultation_chat_screen_state.cpp chat/consultation_chat_screen_state.h)
list(APPEND desk_qml
  chat/ConsultationChatScreen.qml
  chat/ConsultationImage.qml
  chat/ConsultationImageDialog.qml
  chat/MessageBubble.qml
  chat/RoundedImage.qml)
