# Sign-in, password reset and registration screens.
set(TARNVALE_SUPPORT_EMAIL "support@tarnvale.example" CACHE STRING "Support contact shown in sign-in outage texts")
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/account_validators.h
  ${CMAKE_CURRENT_LIST_DIR}/account_validators.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/login_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/register_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/register_screen.cpp
)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/login_screen.cpp PROPERTIES
  COMPILE_DEFINITIONS "TARNVALE_SUPPORT_EMAIL=\"${TARNVALE_SUPPORT_EMAIL}\"")
tarnvale_qml(
  qml/LoginScreen.qml
  qml/LoginResetPanel.qml
  qml/AccountBackdrop.qml
  qml/AccountField.qml
  qml/AccountCheckBox.qml
  qml/RegisterScreen.qml
  qml/RegisterCodeStep.qml
  qml/RegisterModeTile.qml
)
