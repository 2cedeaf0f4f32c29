# The checkout: steps, methods, promo codes, card entry and token, payment polling.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/card_checks.h
  ${CMAKE_CURRENT_LIST_DIR}/card_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/card_token_client.h
  ${CMAKE_CURRENT_LIST_DIR}/card_token_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checkout_flow.h
  ${CMAKE_CURRENT_LIST_DIR}/checkout_flow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/payment_methods.h
  ${CMAKE_CURRENT_LIST_DIR}/payment_methods.cpp
  ${CMAKE_CURRENT_LIST_DIR}/payment_promo.h
  ${CMAKE_CURRENT_LIST_DIR}/payment_promo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/payment_card_entry.h
  ${CMAKE_CURRENT_LIST_DIR}/payment_card_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/payment_labels.h
  ${CMAKE_CURRENT_LIST_DIR}/payment_labels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/payment_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/payment_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/payment_operations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checkout_opener.h
  ${CMAKE_CURRENT_LIST_DIR}/checkout_opener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store_checkout.h
  ${CMAKE_CURRENT_LIST_DIR}/store_checkout.cpp
)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/card_token_client.cpp PROPERTIES
  COMPILE_DEFINITIONS "TARNVALE_CARD_PROCESSOR_URL=\"${TARNVALE_CARD_PROCESSOR_URL}\"")
tarnvale_qml(
  qml/PaymentScreen.qml
  qml/PaymentMethodList.qml
  qml/PaymentMethodTile.qml
  qml/PaymentCardForm.qml
  qml/PaymentStatusView.qml
)
