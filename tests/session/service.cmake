# Tests of the session service.
tarnvale_add_test(test_api_service SOURCES
  test_api_service_fixture.h
  test_api_service_startup.cpp
  test_api_service_session.cpp
  test_api_service_signin.cpp
  test_api_service_flows.cpp
  test_api_service_lifetime.cpp
  test_authorised_call.cpp
  test_guest_upgrade.cpp)
tarnvale_add_test(test_api_service_main SOURCES test_api_service_main.cpp)
