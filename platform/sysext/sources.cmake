# Client interface of system-extension activation; netext_client serves it over netextd.
target_sources(tarnvale-platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/extension_manager.h
)
