# The composition root: the app entry, the root view with its state holders, the tab shell, the
# window title and the start-up checklist.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app_entry.h
  ${CMAKE_CURRENT_LIST_DIR}/app_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_root.h
  ${CMAKE_CURRENT_LIST_DIR}/app_root.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_routes.h
  ${CMAKE_CURRENT_LIST_DIR}/app_routes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/landing_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/landing_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_shell.h
  ${CMAKE_CURRENT_LIST_DIR}/main_shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/root_icons.h
  ${CMAKE_CURRENT_LIST_DIR}/window_title_keeper.h
  ${CMAKE_CURRENT_LIST_DIR}/window_title_keeper.cpp
)
tarnvale_qml(
  qml/AppRootView.qml
  qml/LandingHero.qml
  qml/LandingScreen.qml
  qml/MainShell.qml
)
