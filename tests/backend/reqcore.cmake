# Tests of the request core, the response cache and the network manager's base.
tarnvale_add_test(test_api_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_api_client.cpp)
tarnvale_add_test(test_api_client_retry SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_api_client_retry.cpp)
tarnvale_add_test(test_repeat_policy SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_repeat_policy.cpp)
tarnvale_add_test(test_response_cache SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_response_cache.cpp)
tarnvale_add_test(test_network_manager_base SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_network_manager_base.cpp)
