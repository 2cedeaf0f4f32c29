# Texts of connection control, plans and payment, wallet, withdrawal and referral.
tarnvale_add_test(test_texts_commerce SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_texts_commerce.cpp)
target_compile_definitions(test_texts_commerce PRIVATE
  TARNVALE_TEXTS_COMMERCE_ROWS="${CMAKE_CURRENT_LIST_DIR}/texts_commerce_rows.json")
