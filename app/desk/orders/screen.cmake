list(APPEND desk_sources orders/order_write_failures.cpp orders/order_write_failures.h orders/pending_order_card.cpp
     orders/pending_order_card.h orders/pending_orders_screen_state.cpp orders/pending_orders_screen_state.h)
list(APPEND desk_qml orders/PendingOrderCardView.qml orders/PendingOrdersScreen.qml)
