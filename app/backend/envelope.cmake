# The response envelope, screen-level results and the error texts.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/api_response.h
  ${CMAKE_CURRENT_LIST_DIR}/api_response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_result.h
  ${CMAKE_CURRENT_LIST_DIR}/api_result.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_mapping.h
  ${CMAKE_CURRENT_LIST_DIR}/error_mapping.cpp
)
