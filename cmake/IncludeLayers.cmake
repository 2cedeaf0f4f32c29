# Includes point down the layers: cmake/include_layers.txt lists the folders bottom-up with the
# folders each may include, and the check fails on any other include (file:line and the edge).
set(_layers_check ${CMAKE_COMMAND} -DTABLE=${CMAKE_CURRENT_LIST_DIR}/include_layers.txt
    -P ${CMAKE_CURRENT_LIST_DIR}/CheckIncludeLayers.cmake)
add_test(NAME IncludeLayers.TreeFollowsTheTable COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
         ${_layers_check})
# The check itself, on a tree of planted files (tests/cmake/include_layers) read against the real
# table: each case names the use the check must report and, where one stands beside it, the
# allowed use it must not.
function(include_layers_case name reports)
  cmake_parse_arguments(C "" "NOT" "" ${ARGN})
  add_test(NAME IncludeLayers.${name} COMMAND ${CMAKE_COMMAND}
           -DROOT=${PROJECT_SOURCE_DIR}/tests/cmake/include_layers ${_layers_check})
  set_tests_properties(IncludeLayers.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${reports}")
  if(C_NOT)
    set_tests_properties(IncludeLayers.${name} PROPERTIES FAIL_REGULAR_EXPRESSION "${C_NOT}")
  endif()
endfunction()
# The core includes the kit above it; written <shell/kit/...> too, as the angle form is ours when
# it resolves to a project folder; and as the header moc is to include.
include_layers_case(UpwardIncludeFails "app/core/upward\\.h:3: app/core -> app/shell/kit is not an allowed edge")
include_layers_case(AngleUpwardIncludeFails
  "app/core/upward_angle\\.h:5: app/core -> app/shell/kit is not an allowed edge \\(#include <shell/kit/control\\.h>\\)")
include_layers_case(UpwardMocIncludeFails
  "app/core/moc_upward\\.h:4: app/core -> app/shell/kit is not an allowed edge \\(Q_MOC_INCLUDE\\(\"shell/kit/control\\.h\"\\)\\)")
# A feature may include only the headers of another that the table names: the referral's
# include of an unnamed purchases header fails, the named one beside it does not.
include_layers_case(UnnamedFeatureHeaderFails
  "app/referral/panel\\.cpp:4: app/referral -> app/purchases/shop_cards\\.h is not an allowed edge"
  NOT "panel\\.cpp:2:")
# A QML file's use of a QML type follows the same edges: the kit's panel may not make the
# navigation's bar, while the navigation may make the kit's panel.
include_layers_case(UpwardQmlTypeFails
  "app/shell/kit/qml/KitPanel\\.qml:6: app/shell/kit -> app/shell/nav is not an allowed edge \\(QML type NavBar of app/shell/nav/qml/NavBar\\.qml\\)"
  NOT "NavBar\\.qml:|KitPanel\\.qml:[0-57-9]")
# The connection's rooms below its screens hold no user interface: the channel may not include
# the kit, the node choice may not include a screen, while the screen may include the node choice.
include_layers_case(ConnectionRoomReachingUpFails
  "app/connection/channel/status_banner\\.cpp:3: app/connection/channel -> app/shell/kit is not an allowed edge.*app/connection/nodes/zone_probe\\.h:3: app/connection/nodes -> app/connection/screens is not an allowed edge"
  NOT "dashboard_view\\.h:")
# A string naming a QML file is a use of it, in QML (a component, a Loader's source) and in C++
# (a table of pages); one in a comment is none, and nothing before it on its line hides it.
include_layers_case(UpwardQmlFileStringFails
  "app/shell/nav/qml/NavView\\.qml:7: app/shell/nav -> app/root is not an allowed edge \\(QML file app/root/qml/RootFrame\\.qml named by the string 'RootFrame\\.qml'\\).*NavView\\.qml:8: app/shell/nav -> app/root is not an allowed edge \\(QML file app/root/qml/RootFrame\\.qml named by the string \"qrc:/qt/qml/Tarnvale/RootFrame\\.qml\"\\)"
  NOT "NavView\\.qml:[0-6]:|NavView\\.qml:[0-9]+: .*QML type|RootFrame\\.qml:")
include_layers_case(UpwardQmlFileStringInCppFails
  "app/shell/nav/page_table\\.cpp:5: app/shell/nav -> app/referral is not an allowed edge \\(QML file app/referral/qml/ReferralPage\\.qml named by the string \"ReferralPage\\.qml\"\\)"
  NOT "page_table\\.cpp:[0-46-9]:")
# Outside the product: a benchmark or a tool including what its line does not allow fails (the
# host, the user interface), while the kit and what it measures pass; a test may include the host.
include_layers_case(BenchIncludingTheHostFails
  "bench/bench_window\\.cpp:5: bench -> host is not an allowed edge \\(#include \"host/main_window\\.h\"\\)"
  NOT "bench_window\\.cpp:[0-46-9]:|tests/host/")
include_layers_case(ToolIncludingTheScreensFails
  "tools/gen/main\\.cpp:5: tools -> app/shell/kit is not an allowed edge"
  NOT "tools/gen/main\\.cpp:[0-46-9]:")
# No product folder includes the test kit: its stand-ins stay out of the product's libraries.
include_layers_case(ProductIncludingTheTestKitFails
  "platform/channels/host_stand_in\\.cpp:2: platform/channels -> tests/testkit is not an allowed edge"
  NOT "tests/testkit/fake_host\\.h:")
# No product library or program (the targets of app, platform, solvane, host and extension) lists a
# file of the tests among its sources; the planted list's platform library does.
function(product_targets dir out)
  get_property(_found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    product_targets(${_sub} _more)
    list(APPEND _found ${_more})
  endforeach()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()
set(_product_sources "")
foreach(_dir app platform solvane host extension)
  product_targets(${PROJECT_SOURCE_DIR}/${_dir} _targets)
  foreach(_t IN LISTS _targets)
    string(APPEND _product_sources
           "${_t}|$<TARGET_PROPERTY:${_t},SOURCE_DIR>|$<JOIN:$<TARGET_PROPERTY:${_t},SOURCES>,|>\n")
  endforeach()
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/product_sources.txt CONTENT "${_product_sources}")
add_test(NAME ProductSources.NoProductTargetListsATestFile COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
         -DLIST=${CMAKE_BINARY_DIR}/product_sources.txt -P ${CMAKE_CURRENT_LIST_DIR}/CheckProductSources.cmake)
add_test(NAME ProductSources.ATestFileInAProductLibraryFails COMMAND ${CMAKE_COMMAND}
         -DROOT=${PROJECT_SOURCE_DIR}/tests/cmake/product_sources
         -DLIST=${PROJECT_SOURCE_DIR}/tests/cmake/product_sources/sources.txt
         -P ${CMAKE_CURRENT_LIST_DIR}/CheckProductSources.cmake)
set_tests_properties(ProductSources.ATestFileInAProductLibraryFails PROPERTIES
  PASS_REGULAR_EXPRESSION "tarnvale-platform: tests/testkit/fake_host\\.cpp"
  FAIL_REGULAR_EXPRESSION "tarnvale-app:|tarnvale:|messenger")
# Only the session writes the shared client's token; the check names a feature that does.
add_test(NAME TokenWrites.OnlyTheSessionSetsTheToken COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
         -P ${CMAKE_CURRENT_LIST_DIR}/CheckTokenWrites.cmake)
add_test(NAME TokenWrites.AFeatureWritingItFails COMMAND ${CMAKE_COMMAND}
         -DROOT=${PROJECT_SOURCE_DIR}/tests/cmake/token_writes -P ${CMAKE_CURRENT_LIST_DIR}/CheckTokenWrites.cmake)
set_tests_properties(TokenWrites.AFeatureWritingItFails PROPERTIES PASS_REGULAR_EXPRESSION
  "app/wallet/writer\\.cpp:[0-9]+: the shared client's token is written")
# Every C and C++ file is as clang-format writes it; the check names a file that is not.
set(_format_check ${CMAKE_COMMAND} -DSTYLE=${PROJECT_SOURCE_DIR}/.clang-format -P ${CMAKE_CURRENT_LIST_DIR}/CheckFormat.cmake)
add_test(NAME Format.EveryFileFollowsTheStyle COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} ${_format_check})
add_test(NAME Format.AnUnformattedFileFails COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}/tests/cmake/format
         ${_format_check})
set_tests_properties(Format.AnUnformattedFileFails PROPERTIES PASS_REGULAR_EXPRESSION
  "not formatted \\(run clang-format -i on them\\):[ \n]+app/unformatted\\.cpp")
# No hand-written class keeps more than 60 public functions (signals, constructors and the
# properties' generated readers aside); the check names each wider class with its count.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME ClassWidth.NoClassAbove60PublicFunctions
         COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/class-width --root ${PROJECT_SOURCE_DIR} --max 60
                 app platform host extension)
# The count itself: of the fixture's two classes only the one with four public functions is
# above three.
add_test(NAME ClassWidth.AWiderClassFails
         COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/class-width
                 --root ${PROJECT_SOURCE_DIR}/tests/cmake/class_width --max 3 app)
set_tests_properties(ClassWidth.AWiderClassFails PROPERTIES
  PASS_REGULAR_EXPRESSION "app/widths\\.h:9: Wide: 4 public functions"
  FAIL_REGULAR_EXPRESSION "Narrow|Inner")
