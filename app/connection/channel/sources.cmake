# The channel to the host's provider, its status holder and watcher, and the service log it tails.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/qev_channel.h
  ${CMAKE_CURRENT_LIST_DIR}/qev_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qev_provider.h
  ${CMAKE_CURRENT_LIST_DIR}/qev_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_log_tail.h
  ${CMAKE_CURRENT_LIST_DIR}/service_log_tail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_status_watcher.h
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_status_watcher.cpp
)
