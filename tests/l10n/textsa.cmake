# Plain texts of the shell, the account screens and support: wording per locale, checked row by row.
tarnvale_add_test(test_texts_shell_account SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_texts_shell_account.cpp)
target_compile_definitions(test_texts_shell_account PRIVATE
  TARNVALE_TEXTS_SHELL_ACCOUNT_ROWS="${CMAKE_CURRENT_LIST_DIR}/texts_shell_account_rows.json")
