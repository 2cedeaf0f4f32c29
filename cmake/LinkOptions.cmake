# How the programs and libraries of the bundle are linked, for a quicker and smaller start.
#
# The App's library and the host are linked by GNU ld with packed relative relocations (glibc 2.36
# and later read them): ld keeps the static constructors of every file together (.text.startup),
# so a start maps about 2 MB less of the library's code, and the 35 000 relative relocations
# shrink from an 840 KB table the loader walks to a 7 KB bitmap. Together about 4 MB less peak
# memory until the first frame. mold (the faster linker of everything else, see BuildSpeed)
# writes the packed form without the version tag glibc insists on, so these few stay with ld.
include(CheckLinkerFlag)

set(CMAKE_REQUIRED_LINK_OPTIONS "-fuse-ld=bfd")
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" TARNVALE_HAVE_BFD_PACKED_RELOCS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

function(tarnvale_link_for_startup)
  if(NOT TARNVALE_HAVE_BFD_PACKED_RELOCS)
    return()
  endif()
  foreach(_t ${ARGN})
    # After the project-wide -fuse-ld, so this one wins.
    target_link_options(${_t} PRIVATE "-fuse-ld=bfd" "-Wl,-z,pack-relative-relocs")
    # A library's calls of its own functions (and the function pointers in its vtables and
    # meta-objects) are bound when it is linked, as Qt's own libraries do: some 10 000 symbol
    # look-ups fewer for the loader at each start. Data stays interposable, so programs that
    # take the address of the library's data (meta-objects, statics) still share one copy.
    get_target_property(_type ${_t} TYPE)
    if(_type STREQUAL "SHARED_LIBRARY")
      target_link_options(${_t} PRIVATE "-Wl,-Bsymbolic-functions")
    endif()
  endforeach()
endfunction()
