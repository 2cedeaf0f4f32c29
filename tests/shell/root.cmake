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
