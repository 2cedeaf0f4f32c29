# Sources of app/session.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/preferences_store.h
  ${CMAKE_CURRENT_LIST_DIR}/preferences_store.cpp
)
