# Sources of app/shell: the kit of controls, navigation, and the composition root.
include(${CMAKE_CURRENT_LIST_DIR}/kit.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/nav/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/root/sources.cmake)
