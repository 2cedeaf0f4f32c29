# Tests of navigation: the router's table, paths, guard and transitions.
tarnvale_add_test(test_nav_logic SOURCES nav/test_routes.cpp)
