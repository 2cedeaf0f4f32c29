# Tests of the account holder.
tarnvale_add_test(test_api_provider SOURCES
  test_api_provider_fixture.h
  test_api_provider_signin.cpp
  test_api_provider_membership.cpp
  test_api_provider_catalogue.cpp
  test_api_provider_account.cpp
  test_api_provider_notices.cpp
  test_api_provider_switch.cpp
  test_api_provider_signin_window.cpp
  test_api_provider_unkept_wipe.cpp
  test_devices_orders_holder.cpp
  test_area_announcements.cpp)
