cmake_minimum_required(VERSION 3.20)  # script mode: IN_LIST and current policies
# Checks the shared library's dynamic symbol table: its defined symbols are
# exactly the functions of src/kav_exports.txt.
# Arguments: -DLIBRARY=<path> -DNM=<nm> -DEXPORTS=<src/kav_exports.txt>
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
    list(APPEND exported ${name})
  endif()
endforeach()
kav_require_listed_names("the dynamic symbol table of ${LIBRARY}" ${exported})
list(LENGTH exported count)
message(STATUS "exports: ${count} functions, exactly those of ${EXPORTS}")
