# Sources of app/shell.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app_entry.h
  ${CMAKE_CURRENT_LIST_DIR}/app_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/distribution.h
  ${CMAKE_CURRENT_LIST_DIR}/distribution.cpp
)
include(${CMAKE_CURRENT_LIST_DIR}/kit.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/root/sources.cmake)
