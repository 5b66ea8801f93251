# The library does no work when it is loaded: no translation unit may have a
# dynamic initialiser. GCC names each one _GLOBAL__sub_I_<file>; the only
# start-up entry allowed is the toolchain's own frame_dummy.
# Arguments: -DLIBRARY=<path> -DNM=<nm>
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${NM} ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]*_GLOBAL__sub_I_[^\n]*" initialisers "${symbols}")
if(initialisers)
  message(FATAL_ERROR "start-up code in the library: ${initialisers}")
endif()
if(NOT symbols MATCHES "kavsbAbs1")
  message(FATAL_ERROR "no symbol table read from ${LIBRARY}")
endif()
message(STATUS "no dynamic initialisers in ${LIBRARY}")
