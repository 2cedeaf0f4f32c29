# Sources of app/connection.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/qev_channel.h
  ${CMAKE_CURRENT_LIST_DIR}/qev_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qev_provider.h
  ${CMAKE_CURRENT_LIST_DIR}/qev_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_hooks.h
  ${CMAKE_CURRENT_LIST_DIR}/connection_hooks.cpp
)
