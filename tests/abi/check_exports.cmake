cmake_minimum_required(VERSION 3.20)  # script mode: IN_LIST and current policies
# Checks the shared library's dynamic symbol table: every defined symbol is a
# function of the public interface, and every implemented operation (listed
# in tests/<subsystem>/exported_names.txt) is among them.
# Arguments: -DLIBRARY=<path> -DNM=<nm> -DTESTS_DIR=<tests source dir>
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/interface_lists.cmake)

string(REPLACE "\n" ";" lines "${symbols}")
set(exported "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    set(kind ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    string(REGEX REPLACE "@.*$" "" name "${name}")
    if(kind STREQUAL "A")
      continue()  # version-node markers
    endif()
    if(NOT kind STREQUAL "T")
      message(FATAL_ERROR "exported non-function symbol: ${line}")
    endif()
    if(NOT name IN_LIST abi)
      message(FATAL_ERROR "exported symbol outside the public interface: ${name}")
    endif()
    list(APPEND exported ${name})
  endif()
endforeach()
foreach(name ${implemented})
  if(NOT name IN_LIST exported)
    message(FATAL_ERROR "implemented operation not exported: ${name}")
  endif()
endforeach()
list(LENGTH exported count)
list(LENGTH implemented implemented_count)
message(STATUS "exports: ${count} functions, all in the interface; ${implemented_count} implemented operations present")
