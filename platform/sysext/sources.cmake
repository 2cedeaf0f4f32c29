# Client interface of system-extension activation (served by netextd later).
target_sources(tarnvale-platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/extension_manager.h
)
