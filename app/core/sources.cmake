# Sources of app/core.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/async.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/distribution.h
  ${CMAKE_CURRENT_LIST_DIR}/distribution.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instant.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/liveness.h
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_categories.h
  ${CMAKE_CURRENT_LIST_DIR}/log_categories.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_trace.h
  ${CMAKE_CURRENT_LIST_DIR}/startup_trace.cpp
)
