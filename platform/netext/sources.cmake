# Client interface of the VPN service (implementation comes with the tunnel runtime).
target_sources(tarnvale-platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_provider_manager.h
)
