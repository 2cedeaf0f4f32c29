# Build settings: written into the bundle's Info.json, read at run time through the bundle.
set(TARNVALE_BUNDLE_IDENTIFIER "com.brenmoor.tarnvale" CACHE STRING "Bundle identifier")
set(TARNVALE_DISPLAY_NAME "Tarnvale" CACHE STRING "Display name of the application")
set(TARNVALE_TEAM_IDENTIFIER "BRENMOOR01" CACHE STRING "Team identifier (app-group prefix)")
set(TARNVALE_BUILD_NUMBER "1" CACHE STRING "Build number")
set(TARNVALE_API_ENDPOINT "" CACHE STRING "Explicit API endpoint (https only); empty lets discovery decide")
set(TARNVALE_WEBSITE "https://tarnvale.example" CACHE STRING "Product website")
set(TARNVALE_SUPPORT_EMAIL "support@tarnvale.example" CACHE STRING "Support e-mail address")
set(TARNVALE_ROOM_ID "dGFybnZhbGUtcm9vbS1pZGVudGlmaWVyLTAwMDAwMDA=" CACHE STRING "X-Room-Id header value (44 base64 characters)")

set(TARNVALE_APP_GROUP "${TARNVALE_TEAM_IDENTIFIER}.group.${TARNVALE_BUNDLE_IDENTIFIER}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.json.in ${TARNVALE_BUNDLE_DIR}/Info.json @ONLY)
