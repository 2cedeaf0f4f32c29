# Tests of endpoint discovery, the seed lists and pool, and the start-up batch.
tarnvale_add_test(test_seed_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_seed_list.cpp)
tarnvale_add_test(test_discovery SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_discovery.cpp)
tarnvale_add_test(test_bootstrap_batch SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_bootstrap_batch.cpp)
