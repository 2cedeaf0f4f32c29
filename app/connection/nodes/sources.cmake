# The node choice: probes, decisions and the selection that reorders a configuration; the latency
# probe of the region lists.
set(TARNVALE_PROBE_DOMAIN "${TARNVALE_SEED_HOST_PARENT}" CACHE STRING "Domain under which zone hosts are probed for latency")
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/node_decision.h
  ${CMAKE_CURRENT_LIST_DIR}/urltest_reorder.h
  ${CMAKE_CURRENT_LIST_DIR}/urltest_reorder.cpp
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
  ${CMAKE_CURRENT_LIST_DIR}/node_selection.h
  ${CMAKE_CURRENT_LIST_DIR}/node_selection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/latency_probe.h
  ${CMAKE_CURRENT_LIST_DIR}/latency_probe.cpp
)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/latency_probe.cpp PROPERTIES
  COMPILE_DEFINITIONS "TARNVALE_PROBE_DOMAIN=\"${TARNVALE_PROBE_DOMAIN}\"")
