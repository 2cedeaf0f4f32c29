# The membership shop: its cards, the plan sheet and the pending share bonus.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/share_bonus.h
  ${CMAKE_CURRENT_LIST_DIR}/share_bonus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shop_cards.h
  ${CMAKE_CURRENT_LIST_DIR}/shop_cards.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plan_purchase_sheet.h
  ${CMAKE_CURRENT_LIST_DIR}/plan_purchase_sheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shop_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/shop_screen.cpp
)
tarnvale_qml(
  qml/ShopScreen.qml
  qml/ShopLayout.qml
  qml/MembershipCard.qml
  qml/ProductCard.qml
  qml/BonusCard.qml
  qml/PlanPurchaseSheet.qml
  qml/GuestPurchaseDialog.qml
  qml/ShareBonusDetails.qml
)
