# Includes point down the layers: cmake/include_layers.txt lists the folders bottom-up with the
# folders each may include, and the check fails on any other include (file:line and the edge).
set(_layers_check ${CMAKE_COMMAND} -DTABLE=${CMAKE_CURRENT_LIST_DIR}/include_layers.txt
    -P ${CMAKE_CURRENT_LIST_DIR}/CheckIncludeLayers.cmake)
add_test(NAME IncludeLayers.TreeFollowsTheTable COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
         ${_layers_check})
# The check itself: a fixture whose core includes the kit must fail, naming the include.
add_test(NAME IncludeLayers.UpwardIncludeFails COMMAND ${CMAKE_COMMAND}
         -DROOT=${PROJECT_SOURCE_DIR}/tests/cmake/include_layers ${_layers_check})
set_tests_properties(IncludeLayers.UpwardIncludeFails PROPERTIES PASS_REGULAR_EXPRESSION
  "app/core/upward\\.h:3: app/core -> app/shell/kit is not an allowed edge")
# The same include written <shell/kit/...> must fail too: the angle form is ours when it
# resolves to a project folder.
add_test(NAME IncludeLayers.AngleUpwardIncludeFails COMMAND ${CMAKE_COMMAND}
         -DROOT=${PROJECT_SOURCE_DIR}/tests/cmake/include_layers ${_layers_check})
set_tests_properties(IncludeLayers.AngleUpwardIncludeFails PROPERTIES PASS_REGULAR_EXPRESSION
  "app/core/upward_angle\\.h:5: app/core -> app/shell/kit is not an allowed edge \\(#include <shell/kit/control\\.h>\\)")
# A feature may include only the headers of another that the table names: the referral's
# include of an unnamed purchases header fails, the named one beside it does not.
add_test(NAME IncludeLayers.UnnamedFeatureHeaderFails COMMAND ${CMAKE_COMMAND}
         -DROOT=${PROJECT_SOURCE_DIR}/tests/cmake/include_layers ${_layers_check})
set_tests_properties(IncludeLayers.UnnamedFeatureHeaderFails PROPERTIES
  PASS_REGULAR_EXPRESSION "app/referral/panel\\.cpp:4: app/referral -> app/purchases/shop_cards\\.h is not an allowed edge"
  FAIL_REGULAR_EXPRESSION "panel\\.cpp:2:")
# A QML file's use of a QML type follows the same edges: the kit's panel may not make the
# navigation's bar, while the navigation may make the kit's panel.
add_test(NAME IncludeLayers.UpwardQmlTypeFails COMMAND ${CMAKE_COMMAND}
         -DROOT=${PROJECT_SOURCE_DIR}/tests/cmake/include_layers ${_layers_check})
set_tests_properties(IncludeLayers.UpwardQmlTypeFails PROPERTIES
  PASS_REGULAR_EXPRESSION
  "app/shell/kit/qml/KitPanel\\.qml:6: app/shell/kit -> app/shell/nav is not an allowed edge \\(QML type NavBar of app/shell/nav/qml/NavBar\\.qml\\)"
  FAIL_REGULAR_EXPRESSION "NavBar\\.qml:|KitPanel\\.qml:[0-57-9]")
# The connection's rooms below its screens hold no user interface: the channel may not include
# the kit, the node choice may not include a screen, while the screen may include the node choice.
add_test(NAME IncludeLayers.ConnectionRoomReachingUpFails COMMAND ${CMAKE_COMMAND}
         -DROOT=${PROJECT_SOURCE_DIR}/tests/cmake/include_layers ${_layers_check})
set_tests_properties(IncludeLayers.ConnectionRoomReachingUpFails PROPERTIES
  PASS_REGULAR_EXPRESSION
  "app/connection/channel/status_banner\\.cpp:3: app/connection/channel -> app/shell/kit is not an allowed edge[^\n]*\n *app/connection/nodes/zone_probe\\.h:3: app/connection/nodes -> app/connection/screens is not an allowed edge"
  FAIL_REGULAR_EXPRESSION "dashboard_view\\.h:")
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
