list(APPEND desk_sources
  feed/reply_form.cpp feed/reply_form.h
  feed/request_card.cpp feed/request_card.h
  feed/request_feed_actions.cpp
  feed/request_feed_state.cpp feed/request_feed_state.h
  feed/request_feed_viewed.cpp)
list(APPEND desk_qml
  feed/ReplyDialog.qml
  feed/RequestCardView.qml
  feed/RequestFeed.qml)
