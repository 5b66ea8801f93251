# Reads the one list of exported operations into `exports`.
# Needs EXPORTS (the path of src/kav_exports.txt).
file(STRINGS ${EXPORTS} exports REGEX "^[A-Za-z]")
if(NOT exports)
  message(FATAL_ERROR "no names read from ${EXPORTS}")
endif()

# Fails unless `found` (the names some artefact has) holds exactly the listed
# operations; `where` names the artefact in the message.
function(kav_require_listed_names where)
  set(found ${ARGN})
  foreach(name ${found})
    if(NOT name IN_LIST exports)
      message(FATAL_ERROR "${where} has ${name}, which ${EXPORTS} does not list")
    endif()
  endforeach()
  foreach(name ${exports})
    if(NOT name IN_LIST found)
      message(FATAL_ERROR "${EXPORTS} lists ${name}, which ${where} lacks")
    endif()
  endforeach()
endfunction()
