# The session service: session state, start-up sequence, sign-in and account lifecycle.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/api_service.h
  ${CMAKE_CURRENT_LIST_DIR}/api_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_service_startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_service_auth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_service_signin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_secrets.h
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_control.h
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_control.cpp
)
