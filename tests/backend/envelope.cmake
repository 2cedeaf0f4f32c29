# Tests of the response envelope, screen-level results and error texts.
tarnvale_add_test(test_api_response SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_api_response.cpp)
tarnvale_add_test(test_api_result SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_api_result.cpp)
tarnvale_add_test(test_error_mapping SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_error_mapping.cpp)
