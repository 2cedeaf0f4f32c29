# Cuts the icon font down to the code points the App's sources name (private-use hex literals
# such as 0xe5cd, with no further hex digit after them).
# cmake -DFONT=<font> -DSOURCES_FILE=<list of files> -DOUTPUT=<font> -DPYFTSUBSET=<tool> -P IconFontSubset.cmake
file(STRINGS "${SOURCES_FILE}" _files)
set(_points "")
foreach(_file IN LISTS _files)
  file(READ "${_file}" _text)
  string(REGEX MATCHALL "0x[eEfF][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][^0-9a-fA-F]" _hits "${_text}")
  foreach(_hit IN LISTS _hits)
    # A ";" after the literal splits the match into the literal and an empty item.
    string(LENGTH "${_hit}" _length)
    if(_length LESS 6)
      continue()
    endif()
    string(SUBSTRING "${_hit}" 2 4 _point)
    string(TOLOWER "${_point}" _point)
    list(APPEND _points "U+${_point}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _points)
list(SORT _points)
list(LENGTH _points _count)
if(_count EQUAL 0)
  message(FATAL_ERROR "no icon code points found")
endif()
string(REPLACE ";" "," _unicodes "${_points}")
get_filename_component(_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${_dir}")
execute_process(
  COMMAND "${PYFTSUBSET}" "${FONT}" "--unicodes=${_unicodes}" "--output-file=${OUTPUT}" --layout-features=
  RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "pyftsubset failed (${_result})")
endif()
