# Network path monitor: rtnetlink link, address and route changes -> the default-route path.
target_sources(tarnvale-platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/path_monitor.h
  ${CMAKE_CURRENT_LIST_DIR}/path_monitor.cpp
)
