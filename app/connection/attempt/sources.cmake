# The connect attempt: the flow and its watchdogs, route and zone changes, the expiry disconnect, the account's standing, the wiring and the connect-wait dialog.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/expiry_disconnect.h
  ${CMAKE_CURRENT_LIST_DIR}/expiry_disconnect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect_flow.h
  ${CMAKE_CURRENT_LIST_DIR}/connect_flow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect_attempt.h
  ${CMAKE_CURRENT_LIST_DIR}/connect_attempt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route_change.h
  ${CMAKE_CURRENT_LIST_DIR}/scoped_ticket.h
  ${CMAKE_CURRENT_LIST_DIR}/route_change.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_standing.h
  ${CMAKE_CURRENT_LIST_DIR}/account_standing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect_wait_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/connect_wait_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_wiring.h
  ${CMAKE_CURRENT_LIST_DIR}/connection_wiring.cpp
)
tarnvale_qml(
  qml/ConnectWaitDialog.qml
)
