# Tests of the endpoint catalogue and of the fake backend it runs against.
tarnvale_add_test(test_endpoint_catalogue SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_endpoint_catalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_fake_backend.cpp
)
