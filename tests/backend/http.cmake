# Tests of the shared HTTP client and of the HTTPS test server.
tarnvale_add_test(test_shared_http_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_shared_http_client.cpp)
tarnvale_add_test(test_http_test_server SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_http_test_server.cpp)
