# Sources of app/connection.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/qev_channel.h
  ${CMAKE_CURRENT_LIST_DIR}/qev_channel.cpp
)
