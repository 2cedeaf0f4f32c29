# The tunnel configuration's preparation: the codec and its views, the rule sets, the ordering seam.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_config_codec.h
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_config_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_config_view.h
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_config_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_config_validation.h
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_config_validation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_ordering.h
  ${CMAKE_CURRENT_LIST_DIR}/rule_set_urls.h
  ${CMAKE_CURRENT_LIST_DIR}/rule_set_urls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rule_set_files.h
  ${CMAKE_CURRENT_LIST_DIR}/rule_set_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rule_set_helper.h
  ${CMAKE_CURRENT_LIST_DIR}/rule_set_helper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_helper.h
  ${CMAKE_CURRENT_LIST_DIR}/config_helper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rule_set_updater.h
  ${CMAKE_CURRENT_LIST_DIR}/rule_set_updater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/last_config.h
)
