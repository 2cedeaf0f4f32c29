# Sources of app/session.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/device_descriptor.h
  ${CMAKE_CURRENT_LIST_DIR}/device_descriptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token_store.h
  ${CMAKE_CURRENT_LIST_DIR}/token_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_store.h
  ${CMAKE_CURRENT_LIST_DIR}/local_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/membership_expiry.h
  ${CMAKE_CURRENT_LIST_DIR}/membership_expiry.cpp
)
# The session token goes to the user's secret store, through a module that the token store loads
# at its first secret-store job: a start that keeps its token in the file maps neither QtKeychain
# nor what it needs.
find_package(Qt6Keychain REQUIRED)
target_sources(tarnvale-app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/keychain_job.h)
target_include_directories(tarnvale-app PRIVATE $<TARGET_PROPERTY:Qt6Keychain::Qt6Keychain,INTERFACE_INCLUDE_DIRECTORIES>)
add_library(tarnvale-keychain MODULE ${CMAKE_CURRENT_LIST_DIR}/keychain_module.cpp)
target_include_directories(tarnvale-keychain PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tarnvale-keychain PRIVATE Qt6::Core Qt6Keychain::Qt6Keychain)
add_dependencies(tarnvale-app tarnvale-keychain)
include(${CMAKE_CURRENT_LIST_DIR}/service.cmake)
# The account holder of the user interface.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/account_scope.h
  ${CMAKE_CURRENT_LIST_DIR}/account_areas.h
  ${CMAKE_CURRENT_LIST_DIR}/account_areas.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_call.h
  ${CMAKE_CURRENT_LIST_DIR}/account_call.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_state.h
  ${CMAKE_CURRENT_LIST_DIR}/account_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_provider.h
  ${CMAKE_CURRENT_LIST_DIR}/api_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_provider_support.h
  ${CMAKE_CURRENT_LIST_DIR}/api_provider_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/authorised_call.h
  ${CMAKE_CURRENT_LIST_DIR}/api_provider_signin.cpp
  # The account's data, one holder per area.
  ${CMAKE_CURRENT_LIST_DIR}/membership_holder.h
  ${CMAKE_CURRENT_LIST_DIR}/membership_holder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/membership_calls.h
  ${CMAKE_CURRENT_LIST_DIR}/membership_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalogue_holder.h
  ${CMAKE_CURRENT_LIST_DIR}/catalogue_holder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalogue_calls.h
  ${CMAKE_CURRENT_LIST_DIR}/catalogue_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices_orders_holder.h
  ${CMAKE_CURRENT_LIST_DIR}/devices_orders_holder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices_orders_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wallet_holder.h
  ${CMAKE_CURRENT_LIST_DIR}/wallet_holder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wallet_calls.h
  ${CMAKE_CURRENT_LIST_DIR}/wallet_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notices_holder.h
  ${CMAKE_CURRENT_LIST_DIR}/notices_holder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notices_calls.h
  ${CMAKE_CURRENT_LIST_DIR}/notices_calls.cpp
)
