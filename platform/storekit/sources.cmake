# The store stand-in: local catalogue and ledger.
target_sources(tarnvale-platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/store.h
  ${CMAKE_CURRENT_LIST_DIR}/store.cpp
)
