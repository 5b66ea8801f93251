cmake_minimum_required(VERSION 3.20)
# Renders each SVG an example wrote to a PNG beside it with rsvg-convert,
# which also rejects malformed SVG, and checks the PNG is not empty. Without
# rsvg-convert it says so, which the test reads as a skip.
# Arguments: -DRSVG_CONVERT (may be empty) -DFOLDER -DOUTPUTS
if(NOT RSVG_CONVERT)
  message(STATUS "rsvg-convert not found (Debian package librsvg2-bin): PNGs not rendered")
  return()
endif()
foreach(output ${OUTPUTS})
  if(NOT output MATCHES "\\.svg$")
    continue()
  endif()
  string(REGEX REPLACE "\\.svg$" ".png" png ${output})
  file(REMOVE ${FOLDER}/${png})
  execute_process(COMMAND ${RSVG_CONVERT} -o ${FOLDER}/${png} ${FOLDER}/${output}
                  RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "rsvg-convert failed on ${output}: ${errors}")
  endif()
  file(SIZE ${FOLDER}/${png} size)
  if(size EQUAL 0)
    message(FATAL_ERROR "rsvg-convert wrote an empty ${png}")
  endif()
  message(STATUS "${FOLDER}/${png}: ${size} bytes")
endforeach()
