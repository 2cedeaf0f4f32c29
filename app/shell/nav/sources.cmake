# Navigation: the router and its view, the base of the pages it shows, and the prompt that sends
# a signed-out user to sign in.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app_router.h
  ${CMAKE_CURRENT_LIST_DIR}/app_router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_page_state.h
  ${CMAKE_CURRENT_LIST_DIR}/account_page_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_prompt.h
  ${CMAKE_CURRENT_LIST_DIR}/session_prompt.cpp
)
tarnvale_qml(
  qml/RouterView.qml
  qml/RouterBackKeys.qml
  qml/ReLoginPrompt.qml
)
