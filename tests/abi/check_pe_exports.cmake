cmake_minimum_required(VERSION 3.20)  # script mode: IN_LIST and current policies
# Checks kav.dll as a Windows application sees it: a 32-bit PE image whose
# export table holds exactly the operations of src/kav_exports.txt, under
# their plain cdecl names, and which imports only from system DLLs, so it
# loads without the compiler's runtime DLLs beside it.
# Arguments: -DLIBRARY=<kav.dll> -DOBJDUMP=<objdump> -DEXPORTS=<src/kav_exports.txt>
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump -p failed on ${LIBRARY}")
endif()
if(NOT dump MATCHES "file format pei-i386")
  message(FATAL_ERROR "${LIBRARY} is not a pei-i386 image")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/interface_lists.cmake)

# "[Ordinal/Name Pointer] Table" rows: "\t[   0] kavsbAbs1".
string(REPLACE "\n" ";" lines "${dump}")
set(exported "")
set(imported_dlls "")
set(in_names OFF)
foreach(line ${lines})
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names ON)
  elseif(in_names AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] (.+)$")
    list(APPEND exported ${CMAKE_MATCH_1})
  elseif(in_names AND NOT line MATCHES "^[ \t]*$")
    set(in_names OFF)
  endif()
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    list(APPEND imported_dlls ${CMAKE_MATCH_1})
  endif()
endforeach()

kav_require_listed_names("the export table of ${LIBRARY} (names must be undecorated)" ${exported})

# System DLLs of every Windows installation; anything else (libgcc_s_*.dll,
# libstdc++-6.dll, libwinpthread-1.dll) would have to ship with the library.
foreach(dll ${imported_dlls})
  string(TOLOWER "${dll}" lower)
  if(NOT lower MATCHES "^(kernel32|msvcrt|ntdll|advapi32|user32|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")
    message(FATAL_ERROR "imports from a non-system DLL: ${dll}")
  endif()
endforeach()
if(NOT imported_dlls)
  message(FATAL_ERROR "no import table found in ${LIBRARY}")
endif()
list(LENGTH exported count)
message(STATUS "pei-i386; exports: ${count} functions, exactly those listed; imports: ${imported_dlls}")
