# Regional data and formats: the generated territory name tables, countries, money and currency
# labels.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/territory_tables.h
  ${CMAKE_CURRENT_LIST_DIR}/territory_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/country.h
  ${CMAKE_CURRENT_LIST_DIR}/country.cpp
  ${CMAKE_CURRENT_LIST_DIR}/money_format.h
  ${CMAKE_CURRENT_LIST_DIR}/money_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/currency_labels.h
  ${CMAKE_CURRENT_LIST_DIR}/currency_labels.cpp
)
