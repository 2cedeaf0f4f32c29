# How the targets are compiled and linked, kept apart from what they are: a faster linker, shared
# precompiled headers for the heavy third-party headers, and moc only where a target has
# something for it. Applied once every target is known (tarnvale_speed_up_targets at the end).
include(CheckLinkerFlag)

# mold (or else lld) links the many test programs much faster than GNU ld.
set(TARNVALE_LINKER "auto" CACHE STRING "Linker for every target: auto (mold, lld, then the default), mold, lld, bfd or default")
if(TARNVALE_LINKER STREQUAL "auto")
  foreach(_tv_ld mold lld)
    check_linker_flag(CXX "-fuse-ld=${_tv_ld}" TARNVALE_HAVE_LD_${_tv_ld})
    if(TARNVALE_HAVE_LD_${_tv_ld})
      add_link_options("-fuse-ld=${_tv_ld}")
      message(STATUS "Linker: ${_tv_ld}")
      break()
    endif()
  endforeach()
elseif(NOT TARNVALE_LINKER STREQUAL "default")
  add_link_options("-fuse-ld=${TARNVALE_LINKER}")
endif()

# Line tables are enough for backtraces and sanitizer reports and cost far less to compile than
# full debug information; -DTARNVALE_DEBUG_INFO=full brings back variables for a debugger.
set(TARNVALE_DEBUG_INFO "lines" CACHE STRING "Debug information in RelWithDebInfo and Debug builds: lines or full")
if(TARNVALE_DEBUG_INFO STREQUAL "lines")
  add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
endif()

# No target has Qt Designer forms.
set(CMAKE_AUTOUIC OFF)

# Test programs spend most of their compile time being optimised, for code that runs once; what
# they test (the App, the platform, the test servers) keeps the build type's optimisation.
set(TARNVALE_TEST_OPTIMIZATION "-O0" CACHE STRING "Optimisation of the test programs' own code (empty: the build type's)")

# Unity builds: several sources of a target compiled as one, so the shared headers are parsed and
# their templates instantiated once per batch rather than once per file.
option(TARNVALE_UNITY_BUILD "Compile each target's sources in batches (turn off for quicker rebuilds of one file)" ON)
set(TARNVALE_UNITY_BATCH_SIZE "8" CACHE STRING "Sources per unity batch")

option(TARNVALE_PCH "Precompile the heavy third-party headers (turn off to check that every file includes what it uses)" ON)

# Two small header sets, each compiled once in a donor target and reused by every target whose
# compile flags and definitions include the donor's. Only the third-party headers that nearly every
# file parses: a large header costs more to load than it saves. Our own headers change too often.
set(_tv_pch_core
  <functional> <memory> <optional> <string> <vector>
  <QObject> <QString>
  <QCoroTask>
  <nlohmann/json.hpp>)
set(_tv_pch_test ${_tv_pch_core} <gtest/gtest.h>)

function(_tv_pch_donor name)
  cmake_parse_arguments(D "" "" "HEADERS;LIBS" ${ARGN})
  add_library(${name} OBJECT "${CMAKE_SOURCE_DIR}/cmake/pch_donor.cpp")
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_link_libraries(${name} PRIVATE ${D_LIBS})
  target_precompile_headers(${name} PRIVATE ${D_HEADERS})
endfunction()

function(_tv_collect_targets dir out)
  get_property(_t DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_s ${_subs})
    _tv_collect_targets("${_s}" _st)
    list(APPEND _t ${_st})
  endforeach()
  set(${out} ${_t} PARENT_SCOPE)
endfunction()

# Whether any source of `target` (or the header of the same name next to a .cpp) declares
# something moc must see. Unknown or generated sources count as yes.
function(_tv_needs_moc target out)
  get_target_property(_dir ${target} SOURCE_DIR)
  get_target_property(_srcs ${target} SOURCES)
  set(_needs OFF)
  foreach(_s ${_srcs})
    if(_s MATCHES "\\$<")
      set(_needs ON)
      break()
    endif()
    get_filename_component(_abs "${_s}" ABSOLUTE BASE_DIR "${_dir}")
    set(_files "${_abs}")
    if(_abs MATCHES "\\.cpp$")
      string(REGEX REPLACE "\\.cpp$" ".h" _h "${_abs}")
      list(APPEND _files "${_h}")
    endif()
    foreach(_f ${_files})
      if(NOT EXISTS "${_f}")
        if(_f STREQUAL _abs)
          set(_needs ON)
        endif()
        continue()
      endif()
      file(STRINGS "${_f}" _hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_INTERFACES|Q_PLUGIN_METADATA|QML_ELEMENT|QML_NAMED_ELEMENT|QML_SINGLETON")
      if(_hits)
        set(_needs ON)
        break()
      endif()
    endforeach()
    if(_needs)
      break()
    endif()
  endforeach()
  set(${out} ${_needs} PARENT_SCOPE)
endfunction()

function(tarnvale_speed_up_targets)
  _tv_collect_targets("${CMAKE_SOURCE_DIR}" _all)
  if(TARNVALE_PCH)
    set(_core Qt6::Core Qt6::Network QCoro6::Core nlohmann_json::nlohmann_json)
    _tv_pch_donor(tarnvale-pch-core HEADERS ${_tv_pch_core} LIBS ${_core})
    _tv_pch_donor(tarnvale-pch-test HEADERS ${_tv_pch_test} LIBS ${_core} GTest::gtest)
    # A precompiled header is only taken by files compiled with the same optimisation.
    target_compile_options(tarnvale-pch-test PRIVATE ${TARNVALE_TEST_OPTIMIZATION})
  endif()
  foreach(_t ${_all})
    get_target_property(_type ${_t} TYPE)
    if(NOT _type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    get_target_property(_links ${_t} LINK_LIBRARIES)
    if(NOT _links)
      set(_links "")
    endif()
    # A donor's header is usable where the target links what the donor links (so has the
    # donor's definitions and include folders) and is position-independent like it (Qt's
    # targets make their users so).
    set(_donor "")
    if("tarnvale-testsupport" IN_LIST _links)
      set(_donor tarnvale-pch-test)
      target_compile_options(${_t} PRIVATE ${TARNVALE_TEST_OPTIMIZATION})
    elseif(_t MATCHES "^tarnvale-(platform|app)$")
      set(_donor tarnvale-pch-core)
    else()
      foreach(_l tarnvale-platform tarnvale-app tarnvale-host tarnvale-testserver tarnvale-fakebackend)
        if(_l IN_LIST _links)
          set(_donor tarnvale-pch-core)
        endif()
      endforeach()
    endif()
    if(TARNVALE_UNITY_BUILD)
      set_target_properties(${_t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TARNVALE_UNITY_BATCH_SIZE})
      # GCC warns of types from a file's anonymous namespace inside a coroutine frame once that
      # file is included rather than compiled as the main file: noise in a unity batch.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${_t} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
      endif()
    endif()
    get_target_property(_own ${_t} PRECOMPILE_HEADERS)
    get_target_property(_reuse ${_t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(TARNVALE_PCH AND _donor AND NOT _own AND NOT _reuse)
      target_precompile_headers(${_t} REUSE_FROM ${_donor})
    endif()

    # The QML module needs moc for its type registration; other targets only for their QObjects.
    get_target_property(_automoc ${_t} AUTOMOC)
    get_target_property(_qml_uri ${_t} QT_QML_MODULE_URI)
    if(_automoc AND NOT _qml_uri)
      _tv_needs_moc(${_t} _moc)
      if(NOT _moc)
        set_target_properties(${_t} PROPERTIES AUTOMOC OFF)
      endif()
    endif()
  endforeach()
endfunction()

# ccache keeps caching with precompiled headers only when told that their time stamps and
# definitions may be trusted.
if(TARNVALE_PCH)
  foreach(_lang C CXX)
    if(CMAKE_${_lang}_COMPILER_LAUNCHER MATCHES "ccache$")
      set(CMAKE_${_lang}_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
        ${CMAKE_${_lang}_COMPILER_LAUNCHER})
    endif()
  endforeach()
endif()
