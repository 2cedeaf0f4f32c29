# The dashboard's screens: the dashboard, its notices and service log, the connect control, the server picker.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/connect_button.h
  ${CMAKE_CURRENT_LIST_DIR}/connect_button.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_scene_background.h
  ${CMAKE_CURRENT_LIST_DIR}/connection_scene_background.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dashboard_service_log.h
  ${CMAKE_CURRENT_LIST_DIR}/dashboard_service_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dashboard_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/dashboard_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dashboard_notices.h
  ${CMAKE_CURRENT_LIST_DIR}/dashboard_notices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_picker.h
  ${CMAKE_CURRENT_LIST_DIR}/server_picker.cpp
)
tarnvale_qml(
  qml/DashboardScreen.qml
  qml/ConnectionStagePanel.qml
  qml/ConnectButton.qml
  qml/ConnectionScene.qml
  qml/ConnectionPoseFallback.qml
  qml/RouteModeControl.qml
  qml/AccountStateCard.qml
  qml/ServerPicker.qml
  qml/ServerPickerRow.qml
  qml/LatencyBadge.qml
)
