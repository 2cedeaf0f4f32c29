# Tests of the root view: routes, shell, locale, title, session prompt, start-up checklist.
tarnvale_add_test(test_root_logic SOURCES
  root/test_routes.cpp
  root/test_title_keeper.cpp
  root/test_qev_provider.cpp
  root/test_landing_backdrop.cpp
)
tarnvale_add_test(test_root_views SCREENS SOURCES
  root/test_root_views.cpp
  root/test_fresh_start.cpp
  root/test_mirrored_window.cpp
)
# One walk over every route of the router's table and the dialogs listed beside it.
tarnvale_add_test(test_screen_walk SCREENS SOURCES root/test_screen_walk.cpp)
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(test_screen_walk PRIVATE Qt6::Test)
