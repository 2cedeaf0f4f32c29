# Backend models: decoding rules, data adapters, models and request bodies.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/models/adapters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/bonus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/commission.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/decoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/legal_document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/membership.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/notice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/order.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/product.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/referral.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/review.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/rule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/support_ticket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/user.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/wallet.cpp
)
