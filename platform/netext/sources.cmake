# Client side of the VPN service: the framing shared with netextd and the provider, and the
# client over netextd's socket.
target_sources(tarnvale-platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_provider_manager.h
  ${CMAKE_CURRENT_LIST_DIR}/provider_protocol.h
  ${CMAKE_CURRENT_LIST_DIR}/client_protocol.h
  ${CMAKE_CURRENT_LIST_DIR}/wire.h
  ${CMAKE_CURRENT_LIST_DIR}/wire.cpp
  ${CMAKE_CURRENT_LIST_DIR}/framed_socket.h
  ${CMAKE_CURRENT_LIST_DIR}/framed_socket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_parser.h
  ${CMAKE_CURRENT_LIST_DIR}/frame_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/descriptor_closer.h
  ${CMAKE_CURRENT_LIST_DIR}/descriptor_closer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/provider_launcher.h
  ${CMAKE_CURRENT_LIST_DIR}/provider_launcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/netext_client.h
  ${CMAKE_CURRENT_LIST_DIR}/netext_client.cpp
)
