# Plans, prices and the membership shop.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/plan_list.h
  ${CMAKE_CURRENT_LIST_DIR}/plan_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plan_texts.h
  ${CMAKE_CURRENT_LIST_DIR}/plan_texts.cpp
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
