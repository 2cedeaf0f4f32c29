# Sources of app/shell: the kit of controls and navigation.
include(${CMAKE_CURRENT_LIST_DIR}/kit.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/nav/sources.cmake)
