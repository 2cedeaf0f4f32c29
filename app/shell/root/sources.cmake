# The root view: state holders, router and tab shell, session prompt, window title, start-up
# checklist.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app_locale.h
  ${CMAKE_CURRENT_LIST_DIR}/app_locale.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_root.h
  ${CMAKE_CURRENT_LIST_DIR}/app_root.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_router.h
  ${CMAKE_CURRENT_LIST_DIR}/app_router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/currency_labels.h
  ${CMAKE_CURRENT_LIST_DIR}/currency_labels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/landing_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/landing_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_shell.h
  ${CMAKE_CURRENT_LIST_DIR}/main_shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/root_icons.h
  ${CMAKE_CURRENT_LIST_DIR}/session_prompt.h
  ${CMAKE_CURRENT_LIST_DIR}/session_prompt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_title_keeper.h
  ${CMAKE_CURRENT_LIST_DIR}/window_title_keeper.cpp
)
tarnvale_qml(
  qml/AppLogo.qml
  qml/AppRootView.qml
  qml/LandingHero.qml
  qml/LandingScreen.qml
  qml/MainShell.qml
  qml/PlaceholderScreen.qml
  qml/ReLoginPrompt.qml
  qml/RootTextButton.qml
  qml/RouterView.qml
)
