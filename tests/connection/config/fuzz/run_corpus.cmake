# Runs the fuzz target over its corpus with a temporary folder of its own, which must be empty
# again afterwards: a fuzzing run makes millions of runs, and none may leave a folder behind.
file(REMOVE_RECURSE "${TMP}")
file(MAKE_DIRECTORY "${TMP}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "TMPDIR=${TMP}" QT_QPA_PLATFORM=offscreen "${RUNNER}" "${CORPUS}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the corpus run failed: ${status}")
endif()
file(GLOB left "${TMP}/*")
if(left)
  message(FATAL_ERROR "left behind: ${left}")
endif()
file(REMOVE_RECURSE "${TMP}")
