# Endpoint discovery, seed lists and the start-up batch.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/discovery_stubs.cpp
)
