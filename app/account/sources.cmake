# Sign-in, password reset and registration screens.
set(TARNVALE_SUPPORT_EMAIL "support@tarnvale.example" CACHE STRING "Support contact shown in sign-in outage texts")
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/account_validators.h
  ${CMAKE_CURRENT_LIST_DIR}/account_validators.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/login_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/register_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/register_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_display.h
  ${CMAKE_CURRENT_LIST_DIR}/account_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sign_in_notices.h
  ${CMAKE_CURRENT_LIST_DIR}/sign_in_notices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profile_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/profile_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/devices_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/delete_account_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/delete_account_screen.cpp
)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/login_screen.cpp PROPERTIES
  COMPILE_DEFINITIONS "TARNVALE_SUPPORT_EMAIL=\"${TARNVALE_SUPPORT_EMAIL}\"")
# A website address holding this suffix marks a build without a website: the homepage entry
# then says so instead of opening it.
set(TARNVALE_WEBSITE_PLACEHOLDER ".example" CACHE STRING "Domain suffix of a placeholder website address")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/profile_screen.cpp PROPERTIES
  COMPILE_DEFINITIONS "TARNVALE_WEBSITE=\"${TARNVALE_WEBSITE}\";TARNVALE_WEBSITE_PLACEHOLDER=\"${TARNVALE_WEBSITE_PLACEHOLDER}\"")
tarnvale_qml(
  qml/LoginScreen.qml
  qml/LoginResetPanel.qml
  qml/AccountBackdrop.qml
  qml/AccountField.qml
  qml/AccountCheckBox.qml
  qml/RegisterScreen.qml
  qml/RegisterCodeStep.qml
  qml/RegisterModeTile.qml
  qml/ProfileScreen.qml
  qml/ProfileAccountCard.qml
  qml/ProfileEntryGrid.qml
  qml/ProfileEntryTile.qml
  qml/ProfileSettings.qml
  qml/ProfileSignedOut.qml
  qml/DevicesScreen.qml
  qml/DeviceCard.qml
  qml/DeviceList.qml
  qml/DeleteAccountScreen.qml
  qml/DeleteAccountSummary.qml
  qml/DeleteAccountRow.qml
  qml/DeleteAccountSteps.qml
)
