list(APPEND desk_sources archive/completed_order_card.cpp archive/completed_order_card.h
     archive/completed_order_details.cpp archive/completed_order_details.h archive/completed_orders_screen_state.cpp
     archive/completed_orders_screen_state.h)
list(APPEND desk_qml archive/CompletedOrderCardView.qml archive/CompletedOrderDetailsDialog.qml
     archive/CompletedOrdersScreen.qml)
