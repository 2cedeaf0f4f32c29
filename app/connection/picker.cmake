# The server picker and the latency probe of the region lists.
set(TARNVALE_PROBE_DOMAIN "${TARNVALE_SEED_HOST_PARENT}" CACHE STRING "Domain under which zone hosts are probed for latency")
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/latency_probe.h
  ${CMAKE_CURRENT_LIST_DIR}/latency_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_picker.h
  ${CMAKE_CURRENT_LIST_DIR}/server_picker.cpp
)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/latency_probe.cpp PROPERTIES
  COMPILE_DEFINITIONS "TARNVALE_PROBE_DOMAIN=\"${TARNVALE_PROBE_DOMAIN}\"")
tarnvale_qml(
  qml/ServerPicker.qml
  qml/ServerPickerRow.qml
  qml/LatencyBadge.qml
)
