cmake_minimum_required(VERSION 3.20)  # script mode: IN_LIST and current policies
# Checks that include/kav.h declares exactly the operations of
# src/kav_exports.txt, each once, as KAV_API functions.
# Arguments: -DHEADER=<kav.h> -DEXPORTS=<src/kav_exports.txt>
include(${CMAKE_CURRENT_LIST_DIR}/interface_lists.cmake)
file(READ ${HEADER} text)
string(REGEX MATCHALL "KAV_API[ \t\r\n]+void[ \t\r\n]+[A-Za-z0-9_]+[ \t\r\n]*\\(" prototypes "${text}")
set(declared "")
foreach(prototype ${prototypes})
  string(REGEX REPLACE ".*void[ \t\r\n]+([A-Za-z0-9_]+).*" "\\1" name "${prototype}")
  if(name IN_LIST declared)
    message(FATAL_ERROR "kav.h declares ${name} twice")
  endif()
  list(APPEND declared ${name})
endforeach()
kav_require_listed_names("the prototypes of ${HEADER}" ${declared})
list(LENGTH declared count)
message(STATUS "kav.h declares the ${count} listed operations")
