# Platform services: connectivity (rtnetlink default routes, read over a plain netlink socket;
# the system resolver).
target_sources(tarnvale-platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/connectivity.h
  ${CMAKE_CURRENT_LIST_DIR}/connectivity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_lookup.h
  ${CMAKE_CURRENT_LIST_DIR}/host_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_type_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/default_routes.h
  ${CMAKE_CURRENT_LIST_DIR}/default_routes.cpp
)
