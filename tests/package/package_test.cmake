cmake_minimum_required(VERSION 3.20)
# One step of the package tests (see CMakeLists.txt here), chosen by MODE:
#   install           cmake --install into a fresh prefix; checks the files
#   find_package      builds and runs consumer/ against the prefix
#   pkg_config        moves a copy of the prefix, compiles consumer/consumer.c
#                     with pkg-config's flags from there and runs it
#   add_subdirectory  builds embedder/ (the library from source) and runs it;
#                     a refused call ends it with status 1, printing nothing
#   diagnostics       the same with KAV_DIAGNOSTICS=ON: the refused call prints
#                     its one line
#   fetchcontent      builds fetcher/ (FetchContent from this repository's
#                     current commit) and runs it
#   readme_lines      runs the README's cc command lines, program included
#   python            imports the installed Python package from the prefix
# Arguments: -DSETTINGS=<package_test_settings.cmake> -DMODE=<mode>
include(${SETTINGS})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${line}")
  endif()
endfunction()

function(require_file path)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "missing after install: ${path}")
  endif()
endfunction()

# Arguments that make a consumer project build as this build does: same
# generator, compilers or toolchain file, sanitizer runtime.
set(configure_args -G ${GENERATOR} --no-warn-unused-cli)
if(MAKE_PROGRAM)
  list(APPEND configure_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(TOOLCHAIN)
  list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
else()
  list(APPEND configure_args -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()
if(SANITIZE_FLAGS)
  list(APPEND configure_args -DCMAKE_C_FLAGS=${SANITIZE_FLAGS} -DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}
       -DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS})
endif()

# Runs a consumer program. A Windows program finds kav.dll beside it, so the
# DLL is copied there first, as an application ships it.
function(run_consumer program dll)
  if(WINDOWS)
    get_filename_component(folder ${program} DIRECTORY)
    file(COPY ${dll} DESTINATION ${folder})
  endif()
  run(${EMULATOR} ${program})
endfunction()

if(WINDOWS)
  set(exe_suffix .exe)
endif()

# Runs a program that makes a refused call: exit status 1 and exactly the
# expected standard error.
function(expect_refusal program expected_errors)
  execute_process(COMMAND ${EMULATOR} ${program} RESULT_VARIABLE result ERROR_VARIABLE errors)
  string(REPLACE "\r" "" errors "${errors}")
  if(NOT result EQUAL 1 OR NOT errors STREQUAL expected_errors)
    message(FATAL_ERROR "${program}: exit ${result}, stderr '${errors}'; expected exit 1, stderr '${expected_errors}'")
  endif()
  message(STATUS "${program}: exit 1, stderr '${errors}'")
endfunction()

if(MODE STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
  require_file(${PREFIX}/${INCLUDEDIR}/kav.h)
  require_file(${PREFIX}/${INCLUDEDIR}/kav.hpp)
  require_file(${PREFIX}/${DOCDIR}/LICENSE)
  if(PYTHON_BUILT)
    require_file(${PREFIX}/${PYTHON_DIR}/kav/__init__.py)
    require_file(${PREFIX}/${PYTHON_DIR}/kav/__init__.pyi)
    require_file(${PREFIX}/${PYTHON_DIR}/kav/LICENSE)
  endif()
  foreach(file kavConfig.cmake kavConfigVersion.cmake kavTargets.cmake)
    require_file(${PREFIX}/${CMAKE_DIR}/${file})
  endforeach()
  require_file(${PREFIX}/${LIBDIR}/pkgconfig/kav.pc)
  if(WINDOWS)
    require_file(${PREFIX}/${BINDIR}/kav.dll)
    require_file(${PREFIX}/${LIBDIR}/libkav.dll.a)
  else()
    # libkav.so -> libkav.so.MAJOR -> libkav.so.VERSION, SONAME libkav.so.MAJOR
    set(lib ${PREFIX}/${LIBDIR}/libkav.so)
    foreach(link ${lib} ${lib}.${VERSION_MAJOR})
      if(NOT IS_SYMLINK ${link})
        message(FATAL_ERROR "not a symbolic link: ${link}")
      endif()
    endforeach()
    require_file(${lib}.${VERSION})
    execute_process(COMMAND ${OBJDUMP} -p ${lib}.${VERSION} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT dump MATCHES "SONAME +libkav\\.so\\.${VERSION_MAJOR}\n")
      message(FATAL_ERROR "${lib}.${VERSION} has no SONAME libkav.so.${VERSION_MAJOR}")
    endif()
  endif()
  file(GLOB_RECURSE installed RELATIVE ${PREFIX} LIST_DIRECTORIES false ${PREFIX}/*)
  list(SORT installed)
  string(REPLACE ";" "\n  " installed "${installed}")
  message(STATUS "installed into ${PREFIX}:\n  ${installed}")

elseif(MODE STREQUAL "find_package")
  set(work ${WORK_ROOT}/find_package)
  file(REMOVE_RECURSE ${work})
  set(find_args -DCMAKE_PREFIX_PATH=${PREFIX})
  if(TOOLCHAIN)
    # A cross toolchain that confines package searches to its own root
    # (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY) is pointed at the package itself.
    list(APPEND find_args -Dkav_DIR=${PREFIX}/${CMAKE_DIR})
  endif()
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/consumer -B ${work} ${configure_args} ${find_args}
      -DKAV_EXPECTED_VERSION=${VERSION})
  run(${CMAKE_COMMAND} --build ${work})
  run_consumer(${work}/consumer${exe_suffix} ${PREFIX}/${BINDIR}/kav.dll)
  run_consumer(${work}/consumer_cpp${exe_suffix} ${PREFIX}/${BINDIR}/kav.dll)
  # The version file turns away a request for the next major version.
  math(EXPR next_major "${VERSION_MAJOR} + 1")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/consumer -B ${work}-next
                          ${configure_args} ${find_args} -DKAV_EXPECTED_VERSION=${next_major}.0
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  file(REMOVE_RECURSE ${work}-next)
  if(result EQUAL 0 OR NOT errors MATCHES "Could not find a configuration file for package \"kav\"")
    message(FATAL_ERROR "find_package(kav ${next_major}.0) was not refused by the version file:\n${errors}")
  endif()
  message(STATUS "find_package(kav ${next_major}.0) refused, as it should be")

elseif(MODE STREQUAL "pkg_config")
  set(work ${WORK_ROOT}/pkg_config)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  # The installed tree moved elsewhere: kav.pc finds its prefix from its own place.
  set(moved ${work}/moved-prefix)
  file(COPY ${PREFIX}/ DESTINATION ${moved})
  set(PREFIX ${moved})
  # Only the installed kav.pc, none of the host's.
  set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/${LIBDIR}/pkgconfig)
  unset(ENV{PKG_CONFIG_PATH})
  execute_process(COMMAND ${PKG_CONFIG} --modversion kav OUTPUT_VARIABLE modversion
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT modversion STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config --modversion kav: '${modversion}', expected ${VERSION}")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs kav OUTPUT_VARIABLE flags
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${PKG_CONFIG} --variable=libdir kav OUTPUT_VARIABLE libdir
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "pkg-config --cflags --libs kav: ${flags}")
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS} ${SANITIZE_FLAGS}")
  separate_arguments(link_flags UNIX_COMMAND "${EXE_LINKER_FLAGS} ${SANITIZE_FLAGS}")
  if(NOT WINDOWS)
    list(APPEND link_flags -Wl,-rpath,${libdir})
  endif()
  set(program ${work}/consumer${exe_suffix})
  set(command ${C_COMPILER} ${c_flags} -DEXPECTED_VERSION="${VERSION}"
      ${SOURCE_DIR}/tests/package/consumer/consumer.c -o ${program} ${flags} -lm ${link_flags})
  string(REPLACE ";" " " line "${command}")
  message(STATUS "${line}")
  run(${command})
  run_consumer(${program} ${PREFIX}/${BINDIR}/kav.dll)

elseif(MODE STREQUAL "add_subdirectory")
  set(work ${WORK_ROOT}/add_subdirectory)
  file(REMOVE_RECURSE ${work})
  set(embed_args -DKAV_SOURCE_DIR=${SOURCE_DIR})
  if(SANITIZE)
    list(APPEND embed_args -DKAV_SANITIZE=${SANITIZE})
  endif()
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/embedder -B ${work} ${configure_args} ${embed_args})
  run(${CMAKE_COMMAND} --build ${work} --parallel 4)
  run_consumer(${work}/consumer${exe_suffix} ${work}/kav/bin/kav.dll)
  if(NOT WINDOWS)
    expect_refusal(${work}/refused "")
  endif()

elseif(MODE STREQUAL "diagnostics")
  set(work ${WORK_ROOT}/diagnostics)
  file(REMOVE_RECURSE ${work})
  set(embed_args -DKAV_SOURCE_DIR=${SOURCE_DIR} -DKAV_DIAGNOSTICS=ON)
  if(SANITIZE)
    list(APPEND embed_args -DKAV_SANITIZE=${SANITIZE})
  endif()
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/embedder -B ${work} ${configure_args} ${embed_args})
  run(${CMAKE_COMMAND} --build ${work} --parallel 4 --target refused)
  expect_refusal(${work}/refused${exe_suffix} "kav: kavsbAbs1: len<=0\n")

elseif(MODE STREQUAL "fetchcontent")
  set(work ${WORK_ROOT}/fetchcontent)
  file(REMOVE_RECURSE ${work})
  set(fetch_args -DKAV_GIT_REPOSITORY=${SOURCE_DIR} -DKAV_GIT_TAG=${GIT_TAG})
  if(SANITIZE)
    list(APPEND fetch_args -DKAV_SANITIZE=${SANITIZE})
  endif()
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/fetcher -B ${work} ${configure_args} ${fetch_args})
  run(${CMAKE_COMMAND} --build ${work} --parallel 4)
  run_consumer(${work}/consumer${exe_suffix} "")

elseif(MODE STREQUAL "readme_lines")
  # Every line of the README that compiles app.c, run as written with the
  # README's places replaced by this build's: the source tree's include
  # folder, this build folder, the test prefix for /opt/kav.
  file(STRINGS ${SOURCE_DIR}/README.md lines REGEX "^    cc app\\.c ")
  list(LENGTH lines count)
  if(count LESS 3)
    message(FATAL_ERROR "README.md has ${count} 'cc app.c' lines, expected the build-tree, installed and pkg-config ones")
  endif()
  set(work ${WORK_ROOT}/readme_lines)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  configure_file(${SOURCE_DIR}/tests/package/consumer/consumer.c ${work}/app.c COPYONLY)
  foreach(line ${lines})
    string(STRIP "${line}" line)
    if(NOT PKG_CONFIG AND line MATCHES "pkg-config")
      message(STATUS "pkg-config not found, skipped: ${line}")
      continue()
    endif()
    string(REGEX REPLACE "^cc " "${C_COMPILER} ${SANITIZE_FLAGS} " command "${line}")
    string(REPLACE "-Iinclude" "-I${SOURCE_DIR}/include" command "${command}")
    string(REPLACE "\"$PWD/build/" "\"${BUILD_DIR}/" command "${command}")
    string(REPLACE " build/" " ${BUILD_DIR}/" command "${command}")
    string(REPLACE "-Lbuild/" "-L${BUILD_DIR}/" command "${command}")
    string(REPLACE "/opt/kav" "${PREFIX}" command "${command}")
    message(STATUS "${line}\n  as: ${command}")
    file(REMOVE ${work}/app)
    execute_process(COMMAND sh -c "${command}" WORKING_DIRECTORY ${work} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "the README line failed (${result}): ${line}")
    endif()
  endforeach()

elseif(MODE STREQUAL "python")
  # The installed package, found through PYTHONPATH in the prefix, loads the
  # prefix's libkav.so through its run path.
  set(ENV{PYTHONPATH} ${PREFIX}/${PYTHON_DIR})
  execute_process(COMMAND ${PYTHON} -c [[
import os, sys
import numpy as np
import kav
prefix = sys.argv[1]
assert kav.__file__.startswith(prefix), kav.__file__
libraries = {line.split()[-1] for line in open("/proc/self/maps") if "libkav.so" in line}
assert libraries and all(path.startswith(prefix) for path in libraries), libraries
x = np.zeros(8, np.float32)
x[0] = 1
assert np.array_equal(kav.rfft(x), np.ones(5, np.complex64))
try:
    kav.rfft(np.zeros(3, np.float32))
except ValueError as error:
    print("refused as expected:", error)
else:
    raise SystemExit("kav.rfft of 3 samples was not refused")
print("kav", kav.__version__, "from", os.path.dirname(kav.__file__))
]] ${PREFIX} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the installed Python package failed (${result})")
  endif()

else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
