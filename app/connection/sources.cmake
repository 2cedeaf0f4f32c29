# app/connection, a room per concern, bottom-up: the channel to the host, the configuration's
# preparation, the node choice, the connect attempt, and the dashboard's screens on top.
include(${CMAKE_CURRENT_LIST_DIR}/channel/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/config/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/nodes/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/attempt/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/screens/sources.cmake)

# The rule sets bundled with the app, read as ":/assets/rules/<name>".
file(GLOB _tarnvale_bundled_rule_sets CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/rules/*.srs)
qt_add_resources(tarnvale-app "bundled_rule_sets"
  PREFIX "/"
  BASE ${CMAKE_SOURCE_DIR}
  FILES ${_tarnvale_bundled_rule_sets})

# The connect control's pose pictures (vector, one per state and theme), beside the QML that shows
# them: ":/qt/qml/Tarnvale/assets/tarnvale/pose_<state>[_dark].svg".
file(GLOB _tarnvale_pose_pictures CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/tarnvale/*.svg)
qt_add_resources(tarnvale-app "connection_poses"
  PREFIX "/qt/qml/Tarnvale"
  BASE ${CMAKE_SOURCE_DIR}
  FILES ${_tarnvale_pose_pictures})
