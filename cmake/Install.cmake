# `cmake --install <build> [--prefix P]` (DESTDIR as usual): the bundle under P/Tarnvale.app, the
# VPN service's units and sleep hook with the bundle's path (in the bundle's share/ and in the
# system's folders), and the desktop entry with the app's icon.
set(_bundle Tarnvale.app)
# The bundle's programs and libraries find its libraries beside them, in the build as where it is
# installed, so the install rewrites nothing (CMake's rewrite needs an empty entry, the working
# folder, at the end of the build's).
set_target_properties(tarnvale kelvarn netextd PROPERTIES INSTALL_RPATH "$ORIGIN/../lib" BUILD_WITH_INSTALL_RPATH ON)
set_target_properties(tarnvale-app tarnvale-platform tarnvale-keychain solvane PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS tarnvale kelvarn netextd RUNTIME DESTINATION ${_bundle}/bin)
install(TARGETS tarnvale-app tarnvale-platform tarnvale-keychain solvane LIBRARY DESTINATION ${_bundle}/lib)
install(FILES ${TARNVALE_BUNDLE_DIR}/Info.json DESTINATION ${_bundle})
install(DIRECTORY ${TARNVALE_BUNDLE_DIR}/storekit ${TARNVALE_BUNDLE_DIR}/Resources DESTINATION ${_bundle})
install(DIRECTORY ${TARNVALE_BUNDLE_DIR}/share/fontconfig ${TARNVALE_BUNDLE_DIR}/share/fonts DESTINATION ${_bundle}/share)

# The files that name the bundle's path are written for the prefix given at install time.
set(_read OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(_run OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_netextd ${CMAKE_SOURCE_DIR}/platform/netextd)
install(CODE "
  set(TARNVALE_INSTALL_STAGING \"${CMAKE_BINARY_DIR}/install-staging/\$ENV{DESTDIR}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/InstallPaths.cmake\")
  tarnvale_install_template(\"${_netextd}/netextd.service\" \"${_bundle}/share\" netextd.service ${_read})
  tarnvale_install_template(\"${_netextd}/netextd-sleep\" \"${_bundle}/share\" netextd-sleep ${_run})
  tarnvale_install_template(\"${_netextd}/netextd.service\" \"${TARNVALE_INSTALL_UNIT_DIR}\" netextd.service ${_read})
  tarnvale_install_template(\"${_netextd}/netextd-resolver.service\" \"${_bundle}/share\" netextd-resolver.service ${_read})
  tarnvale_install_template(\"${_netextd}/netextd-resolver.service\" \"${TARNVALE_INSTALL_UNIT_DIR}\"
                            netextd-resolver.service ${_read})
  tarnvale_install_template(\"${_netextd}/netextd-sleep\" \"${TARNVALE_INSTALL_SLEEP_DIR}\" tarnvale-netextd ${_run})
  tarnvale_install_template(\"${CMAKE_SOURCE_DIR}/assets/desktop/com.brenmoor.tarnvale.desktop.in\"
                            \"${TARNVALE_INSTALL_DESKTOP_DIR}\" com.brenmoor.tarnvale.desktop ${_read})
")
install(FILES ${CMAKE_SOURCE_DIR}/assets/desktop/com.brenmoor.tarnvale.svg DESTINATION ${TARNVALE_INSTALL_ICON_DIR})
