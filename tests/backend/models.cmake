# Tests of the backend models.
tarnvale_add_test(test_backend_models SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/models/test_decoding_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/test_account_models.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/test_catalog_models.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/test_wallet_models.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/test_support_replies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/test_request_bodies.cpp
)
