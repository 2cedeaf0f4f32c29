# Tests of app/l10n/region: country codes, names and flags, money texts and the currency labels.
tarnvale_add_test(test_region SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/region/test_country.cpp
  ${CMAKE_CURRENT_LIST_DIR}/region/test_money_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/region/test_currency_labels.cpp
)
