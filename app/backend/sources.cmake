# Sources of app/backend: each concern lists its own files.
include(${CMAKE_CURRENT_LIST_DIR}/envelope.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/http.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/models.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/reqcore.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/endpoints.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/discovery.cmake OPTIONAL)
