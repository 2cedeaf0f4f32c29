# The orders page, and the App Store purchase client of the checkout.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/order_display.h
  ${CMAKE_CURRENT_LIST_DIR}/order_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orders_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/orders_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../purchases/store_purchase_client.h
  ${CMAKE_CURRENT_LIST_DIR}/../purchases/store_purchase_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../purchases/held_store_purchases.h
  ${CMAKE_CURRENT_LIST_DIR}/../purchases/held_store_purchases.cpp
)
tarnvale_qml(
  qml/OrdersScreen.qml
  qml/OrderCard.qml
)
