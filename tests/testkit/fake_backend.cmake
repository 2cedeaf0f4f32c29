# The fake backend: its own static library without GoogleTest, so tools/local-backend serves the
# same fake. The fixture file is compiled in.
set(_tv_fixtures ${CMAKE_CURRENT_LIST_DIR}/fake_backend_fixtures.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tv_fixtures})
file(READ ${_tv_fixtures} _tv_fixtures_text)
set(_tv_fixtures_header ${CMAKE_CURRENT_BINARY_DIR}/generated/testkit/fake_backend_fixtures_data.h)
set(_tv_fixtures_out "// Generated from tests/testkit/fake_backend_fixtures.json; edit that file.\n#pragma once\ninline constexpr char kFakeBackendFixturesText[] = R\"tvjson(${_tv_fixtures_text})tvjson\";\n")
set(_tv_fixtures_old "")
if(EXISTS ${_tv_fixtures_header})
  file(READ ${_tv_fixtures_header} _tv_fixtures_old)
endif()
if(NOT _tv_fixtures_old STREQUAL _tv_fixtures_out)
  file(WRITE ${_tv_fixtures_header} "${_tv_fixtures_out}")
endif()

add_library(tarnvale-fakebackend STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fake_backend.h
  ${CMAKE_CURRENT_LIST_DIR}/fake_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake_backend_support.h
  ${CMAKE_CURRENT_LIST_DIR}/fake_backend_accounts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake_backend_orders.cpp
  ${_tv_fixtures_header}
)
target_include_directories(tarnvale-fakebackend PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(tarnvale-fakebackend PUBLIC tarnvale-testserver)
target_link_libraries(tarnvale-testsupport PUBLIC tarnvale-fakebackend)

# The card processor's token endpoint, for the checkout's card payments.
target_sources(tarnvale-fakebackend PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_card_processor.h
  ${CMAKE_CURRENT_LIST_DIR}/fake_card_processor.cpp
)
