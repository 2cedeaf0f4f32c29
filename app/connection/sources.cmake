# Sources of app/connection.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/qev_channel.h
  ${CMAKE_CURRENT_LIST_DIR}/qev_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_config_codec.h
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_config_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_config_view.h
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_config_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_config_validation.h
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_config_validation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_decision.h
  ${CMAKE_CURRENT_LIST_DIR}/urltest_reorder.h
  ${CMAKE_CURRENT_LIST_DIR}/urltest_reorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_ordering.h
  ${CMAKE_CURRENT_LIST_DIR}/rule_set_urls.h
  ${CMAKE_CURRENT_LIST_DIR}/rule_set_urls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rule_set_files.h
  ${CMAKE_CURRENT_LIST_DIR}/rule_set_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rule_set_helper.h
  ${CMAKE_CURRENT_LIST_DIR}/rule_set_helper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_helper.h
  ${CMAKE_CURRENT_LIST_DIR}/config_helper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rule_set_updater.h
  ${CMAKE_CURRENT_LIST_DIR}/rule_set_updater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qev_provider.h
  ${CMAKE_CURRENT_LIST_DIR}/qev_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_log_tail.h
  ${CMAKE_CURRENT_LIST_DIR}/service_log_tail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_status_watcher.h
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_status_watcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/expiry_disconnect.h
  ${CMAKE_CURRENT_LIST_DIR}/expiry_disconnect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/last_config.h
  ${CMAKE_CURRENT_LIST_DIR}/connect_flow.h
  ${CMAKE_CURRENT_LIST_DIR}/connect_flow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect_attempt.h
  ${CMAKE_CURRENT_LIST_DIR}/connect_attempt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route_change.h
  ${CMAKE_CURRENT_LIST_DIR}/scoped_ticket.h
  ${CMAKE_CURRENT_LIST_DIR}/route_change.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_hooks.h
  ${CMAKE_CURRENT_LIST_DIR}/connection_hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/probe_signals.h
  ${CMAKE_CURRENT_LIST_DIR}/probe_signals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/probe_queue.h
  ${CMAKE_CURRENT_LIST_DIR}/probe_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/probe_step.h
  ${CMAKE_CURRENT_LIST_DIR}/node_probe.h
  ${CMAKE_CURRENT_LIST_DIR}/node_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_decide.h
  ${CMAKE_CURRENT_LIST_DIR}/node_decide.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_selection_breaker.h
  ${CMAKE_CURRENT_LIST_DIR}/node_selection_breaker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/start_watch.h
  ${CMAKE_CURRENT_LIST_DIR}/start_watch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_probe_results.h
  ${CMAKE_CURRENT_LIST_DIR}/node_probe_results.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decision_report.h
  ${CMAKE_CURRENT_LIST_DIR}/connect_button.h
  ${CMAKE_CURRENT_LIST_DIR}/connect_button.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_scene_background.h
  ${CMAKE_CURRENT_LIST_DIR}/connection_scene_background.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_standing.h
  ${CMAKE_CURRENT_LIST_DIR}/account_standing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dashboard_service_log.h
  ${CMAKE_CURRENT_LIST_DIR}/dashboard_service_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dashboard_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/dashboard_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dashboard_notices.h
  ${CMAKE_CURRENT_LIST_DIR}/dashboard_notices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect_wait_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/connect_wait_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_selection.h
  ${CMAKE_CURRENT_LIST_DIR}/node_selection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_wiring.h
  ${CMAKE_CURRENT_LIST_DIR}/connection_wiring.cpp
)
tarnvale_qml(
  qml/DashboardScreen.qml
  qml/ConnectionStagePanel.qml
  qml/ConnectButton.qml
  qml/ConnectionScene.qml
  qml/ConnectionPoseFallback.qml
  qml/RouteModeControl.qml
  qml/ConnectWaitDialog.qml
  qml/AccountStateCard.qml
)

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
