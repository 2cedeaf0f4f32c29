# The endpoint catalogue: one group per backend area.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/affiliate_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/auth_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/bonus_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/commission_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/device_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/member_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/notice_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/order_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/endpoint_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/payment_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/product_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/promo_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/public_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/review_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/server_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/subscription_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/ticket_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/user_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints/wallet_api.cpp
)
