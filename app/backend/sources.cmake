# Sources of app/backend: each concern lists its own files.
include(${CMAKE_CURRENT_LIST_DIR}/envelope.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/http.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/models.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/reqcore.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/endpoints.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/discovery.cmake)
