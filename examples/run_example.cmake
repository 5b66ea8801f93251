cmake_minimum_required(VERSION 3.20)
# Runs one example in a fresh folder and checks that it wrote each of its
# files, none empty. Arguments: -DPROGRAM -DEMULATOR (may be empty) -DFOLDER
# -DOUTPUTS (list of file names).
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
execute_process(COMMAND ${EMULATOR} ${PROGRAM} WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${result}")
endif()
foreach(output ${OUTPUTS})
  if(EXISTS ${FOLDER}/${output})
    file(SIZE ${FOLDER}/${output} size)
  endif()
  if(NOT EXISTS ${FOLDER}/${output} OR size EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} did not write ${output}")
  endif()
  message(STATUS "${FOLDER}/${output}: ${size} bytes")
endforeach()
