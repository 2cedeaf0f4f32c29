# Where an install puts the bundle, and the paths the installed service's files name.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/opt/tarnvale" CACHE PATH "Install prefix: the bundle goes to <prefix>/Tarnvale.app" FORCE)
endif()
# The system's own folders; DESTDIR goes in front of them as in front of the prefix.
set(TARNVALE_INSTALL_UNIT_DIR "/etc/systemd/system" CACHE PATH "Where the VPN service's unit is installed")
set(TARNVALE_INSTALL_SLEEP_DIR "/usr/lib/systemd/system-sleep" CACHE PATH "Where the VPN service's sleep hook is installed")
set(TARNVALE_INSTALL_DESKTOP_DIR "/usr/local/share/applications" CACHE PATH "Where the desktop entry is installed")
set(TARNVALE_INSTALL_ICON_DIR "/usr/local/share/icons/hicolor/scalable/apps" CACHE PATH "Where the app's icon is installed")

# For a prefix: the bundle, and the folder under which the service accepts host bundles (the
# prefix's parent, so /opt for /opt/tarnvale).
function(tarnvale_install_paths prefix bundleVar applicationsVar)
  string(REGEX REPLACE "/+$" "" prefix "${prefix}")
  get_filename_component(applications "${prefix}" DIRECTORY)
  if(applications STREQUAL "" OR applications STREQUAL "/")
    set(applications "${prefix}")
  endif()
  set(${bundleVar} "${prefix}/Tarnvale.app" PARENT_SCOPE)
  set(${applicationsVar} "${applications}" PARENT_SCOPE)
endfunction()

# At install time: `source` with its @…@ paths for the install's prefix, as `folder`/`name`
# (a relative folder lies under the prefix).
function(tarnvale_install_template source folder name)
  tarnvale_install_paths("${CMAKE_INSTALL_PREFIX}" TARNVALE_INSTALL_BUNDLE TARNVALE_INSTALL_APPLICATIONS)
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
  set(staged "${TARNVALE_INSTALL_STAGING}/${folder}/${name}")
  configure_file("${source}" "${staged}" @ONLY)
  file(INSTALL DESTINATION "${folder}" TYPE FILE FILES "${staged}" PERMISSIONS ${ARGN})
endfunction()
