cmake_minimum_required(VERSION 3.20)
# The shared library names no source path of the machine that built it: no
# printable string in it holds the source or build folder, or a path into
# the library's own sources (src/<subsystem>/, include/kav.h). Paths that
# the toolchain's static runtime carries (mingw's "./mingw-w64-crt/...")
# are not the build machine's. Debug sections, which a Debug build adds and
# a release never ships, are stripped from a copy first.
# Arguments: -DLIBRARY=<path> -DSTRIP=<strip or empty> -DSOURCE_DIR=<dir> -DBINARY_DIR=<dir> -DWORK=<scratch file>
set(scanned ${LIBRARY})
if(STRIP)
  execute_process(COMMAND ${STRIP} --strip-debug -o ${WORK} ${LIBRARY} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${STRIP} --strip-debug failed on ${LIBRARY}")
  endif()
  set(scanned ${WORK})
endif()
file(STRINGS ${scanned} exported REGEX "kavsbAbs1")
if(NOT exported)
  message(FATAL_ERROR "no strings read from ${scanned}")
endif()

function(escape_for_regex text out)
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" escaped "${text}")
  set(${out} "${escaped}" PARENT_SCOPE)
endfunction()
escape_for_regex("${SOURCE_DIR}" source)
escape_for_regex("${BINARY_DIR}" binary)
set(found "")
foreach(pattern "${source}" "${binary}" "src[/\\\\](frame|vector|fir|iir|fft|sampling)[/\\\\]" "include[/\\\\]kav\\.h")
  file(STRINGS ${scanned} hits REGEX "${pattern}")
  list(APPEND found ${hits})
endforeach()
if(found)
  list(JOIN found "\n  " shown)
  message(FATAL_ERROR "source paths in ${LIBRARY}:\n  ${shown}")
endif()
message(STATUS "no source path in ${LIBRARY}")
