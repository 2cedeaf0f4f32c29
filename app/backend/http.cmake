# The shared HTTP client.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http_request.h
  ${CMAKE_CURRENT_LIST_DIR}/http_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_response.h
  ${CMAKE_CURRENT_LIST_DIR}/http_response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_exchange.h
  ${CMAKE_CURRENT_LIST_DIR}/http_exchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_http_client.h
  ${CMAKE_CURRENT_LIST_DIR}/shared_http_client.cpp
)
