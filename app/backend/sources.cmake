# Sources of app/backend: each concern lists its own files.
include(${CMAKE_CURRENT_LIST_DIR}/envelope.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/http.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/models.cmake OPTIONAL)
