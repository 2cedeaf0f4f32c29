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
# The route read through libnl is a module that the platform library loads on the first read:
# neither it nor libnl is mapped at a start that reads no routes before its first frame.
add_library(tarnvale-netlink MODULE ${CMAKE_CURRENT_LIST_DIR}/netlink_routes.cpp)
target_include_directories(tarnvale-netlink PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tarnvale-netlink PRIVATE Qt6::Core QCoro6::Core PkgConfig::TARNVALE_LIBNL_ROUTE)
# Whoever links the platform library can read routes.
add_dependencies(tarnvale-platform tarnvale-netlink)
