# Endpoint discovery, seed lists and the start-up batch.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/discovery_fetch.h
  ${CMAKE_CURRENT_LIST_DIR}/discovery_fetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/seed_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bootstrap_batch.cpp
)
