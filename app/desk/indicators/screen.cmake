list(APPEND desk_sources
  indicators/desk_indicators_state.cpp indicators/desk_indicators_state.h)
list(APPEND desk_qml
  indicators/DeskIndicators.qml
  indicators/OrderListButton.qml)
