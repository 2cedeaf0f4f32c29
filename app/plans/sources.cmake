# The plans and what buys them, shared by the shop, the checkout, the orders and the wallet:
# plan prices and texts, and the App Store purchase client with its held purchases.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/plan_list.h
  ${CMAKE_CURRENT_LIST_DIR}/plan_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plan_texts.h
  ${CMAKE_CURRENT_LIST_DIR}/plan_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hand_over_rule.h
  ${CMAKE_CURRENT_LIST_DIR}/hand_over_rule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store_purchase_client.h
  ${CMAKE_CURRENT_LIST_DIR}/store_purchase_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store_purchase_marks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/held_store_purchases.h
  ${CMAKE_CURRENT_LIST_DIR}/held_store_purchases.cpp
)
