# The orders page.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/order_display.h
  ${CMAKE_CURRENT_LIST_DIR}/order_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orders_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/orders_screen.cpp
)
tarnvale_qml(
  qml/OrdersScreen.qml
  qml/OrderCard.qml
)
