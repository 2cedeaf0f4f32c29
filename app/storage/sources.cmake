# Sources of app/storage: the preferences every layer reads and writes.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/preferences_store.h
  ${CMAKE_CURRENT_LIST_DIR}/preferences_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preference_keys.h
  ${CMAKE_CURRENT_LIST_DIR}/shared_preferences.h
  ${CMAKE_CURRENT_LIST_DIR}/shared_preferences.cpp
  ${CMAKE_CURRENT_LIST_DIR}/owner_only_file.h
  ${CMAKE_CURRENT_LIST_DIR}/owner_only_file.cpp
)
