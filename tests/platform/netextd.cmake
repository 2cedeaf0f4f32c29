# netextd: the daemon's reader and checks, and the daemon itself driven through its socket (root
# and a private network namespace; skipped otherwise), with a small provider process.
add_executable(tarnvale-test-provider netextd/test_provider.cpp)
target_link_libraries(tarnvale-test-provider PRIVATE tarnvale-platform Qt6::Core)
set_target_properties(tarnvale-test-provider PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
tarnvale_add_test(test_netextd SOURCES
  netextd/test_netextd.cpp
  netextd/netextd_harness.h
  netextd/netextd_harness.cpp
  netextd/netextd_fixture.h
  netextd/netextd_fixture.cpp
  netextd/test_netextd_limits.cpp
  netextd/test_netextd_leaks.cpp
  netextd/test_netextd_service.cpp
  netextd/test_netextd_shares.cpp
  netextd/test_netextd_sandbox.cpp
  netextd/test_netextd_user_providers.cpp
  netextd/test_netextd_settings.cpp
  netextd/test_netextd_dns_records.cpp
  netextd/test_netextd_command_line.cpp
  LIBS tarnvale-netextd-core tarnvale-host)
add_dependencies(test_netextd netextd tarnvale-test-provider)
target_compile_definitions(test_netextd PRIVATE
  TARNVALE_NETEXTD="$<TARGET_FILE:netextd>"
  TARNVALE_TEST_PROVIDER="$<TARGET_FILE:tarnvale-test-provider>")

# The resolver managers' packages, fetched by scripts/install-deps and unpacked by the tests into
# a private root (never installed on the machine).
set(TARNVALE_TEST_DEBS "/var/cache/tarnvale/test-debs" CACHE PATH "where scripts/install-deps puts the resolver managers' packages")
# The service as installed: `cmake --install` into a staging folder, netextd from the installed
# unit under that unit's sandbox, both packagings connected by an ordinary user (root only).
tarnvale_add_test(test_netextd_unit SOURCES netextd/test_netextd_unit.cpp netextd/installed_service.h
  netextd/test_netextd_dns.cpp netextd/unit_sandbox.h netextd/unit_sandbox.cpp
  netextd/netextd_harness.h netextd/netextd_harness.cpp
  LIBS tarnvale-host)
add_dependencies(test_netextd_unit netextd kelvarn tarnvale tarnvale-test-host-as-user)
target_compile_definitions(test_netextd_unit PRIVATE
  TARNVALE_NETEXTD="$<TARGET_FILE:netextd>"
  TARNVALE_TEST_PROVIDER="$<TARGET_FILE:kelvarn>"
  TARNVALE_HOST_AS_USER="${CMAKE_BINARY_DIR}/tests/tarnvale-test-host-as-user"
  TARNVALE_CMAKE="${CMAKE_COMMAND}"
  TARNVALE_BUILD_DIR="${CMAKE_BINARY_DIR}"
  TARNVALE_TEST_DEBS="${TARNVALE_TEST_DEBS}")
target_link_libraries(test_netextd_unit PRIVATE resolv)

# The message reader's fuzz target: run over its corpus with any compiler; a real libFuzzer
# binary is built where clang is installed.
add_executable(fuzz_netextd_reader_corpus netextd/fuzz_netextd_reader.cpp ../testkit/fuzz_corpus_driver.cpp)
target_link_libraries(fuzz_netextd_reader_corpus PRIVATE tarnvale-netextd-core)
set_target_properties(fuzz_netextd_reader_corpus PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
add_test(NAME fuzz_netextd_reader_corpus
  COMMAND fuzz_netextd_reader_corpus ${CMAKE_CURRENT_SOURCE_DIR}/netextd/fuzz_corpus/netextd_reader)
find_program(TARNVALE_CLANGXX clang++)
if(TARNVALE_CLANGXX AND TARNVALE_LIBFUZZER)
  set(_fuzz_sources
    ${CMAKE_CURRENT_SOURCE_DIR}/netextd/fuzz_netextd_reader.cpp
    ${CMAKE_SOURCE_DIR}/platform/netext/wire.cpp
    ${CMAKE_SOURCE_DIR}/platform/netextd/client_messages.cpp)
  set(_fuzz_binary ${CMAKE_BINARY_DIR}/tests/fuzz_netextd_reader)
  add_custom_command(OUTPUT ${_fuzz_binary}
    COMMAND ${TARNVALE_CLANGXX} -std=c++20 -O1 -g -fPIC -DQT_NO_VERSION_TAGGING -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
      -I${CMAKE_SOURCE_DIR}/platform -I${CMAKE_SOURCE_DIR}/platform/netextd
      "-I$<JOIN:$<TARGET_PROPERTY:Qt6::Core,INTERFACE_INCLUDE_DIRECTORIES>,;-I>"
      ${_fuzz_sources} -o ${_fuzz_binary}
    DEPENDS ${_fuzz_sources} ${CMAKE_SOURCE_DIR}/platform/netext/wire.h ${CMAKE_SOURCE_DIR}/platform/netext/client_protocol.h
      ${CMAKE_SOURCE_DIR}/platform/netextd/client_messages.h
    COMMAND_EXPAND_LISTS
    COMMENT "Building the netextd reader fuzzer with clang")
  add_custom_target(fuzz_netextd_reader ALL DEPENDS ${_fuzz_binary})
endif()
