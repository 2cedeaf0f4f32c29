# The request core, the response cache with its start-up window, and the network manager's base.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/api_client.h
  ${CMAKE_CURRENT_LIST_DIR}/bearer.h
  ${CMAKE_CURRENT_LIST_DIR}/api_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repeat_policy.h
  ${CMAKE_CURRENT_LIST_DIR}/repeat_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response_cache_entry.h
  ${CMAKE_CURRENT_LIST_DIR}/response_cache_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/discovery_types.h
  ${CMAKE_CURRENT_LIST_DIR}/discovery_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_manager.h
  ${CMAKE_CURRENT_LIST_DIR}/network_manager.cpp
)
