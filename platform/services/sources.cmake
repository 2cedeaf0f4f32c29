# Platform services: connectivity (rtnetlink default routes, the system resolver).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARNVALE_LIBNL_ROUTE REQUIRED IMPORTED_TARGET libnl-route-3.0)
target_sources(tarnvale-platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/connectivity.h
  ${CMAKE_CURRENT_LIST_DIR}/connectivity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_lookup.h
  ${CMAKE_CURRENT_LIST_DIR}/host_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_type_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/default_routes.h
  ${CMAKE_CURRENT_LIST_DIR}/default_routes.cpp
)
target_link_libraries(tarnvale-platform PRIVATE PkgConfig::TARNVALE_LIBNL_ROUTE)
