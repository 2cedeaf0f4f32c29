# Discovery's public sources as routes of the HTTPS test server, and a fake connectivity service.
target_sources(tarnvale-testsupport PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/discovery_sources.h
  ${CMAKE_CURRENT_LIST_DIR}/discovery_sources.cpp
)
