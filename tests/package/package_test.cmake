cmake_minimum_required(VERSION 3.20)
# One step of the package tests (see CMakeLists.txt here), chosen by MODE:
#   install           cmake --install into a fresh prefix; checks the files
#   find_package      builds and runs consumer/ against the prefix
#   pkg_config        moves a copy of the prefix, compiles consumer/consumer.c
#                     with pkg-config's flags from there and runs it
#   add_subdirectory  builds embedder/ (the library from source) and runs it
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

if(MODE STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
  require_file(${PREFIX}/${INCLUDEDIR}/kav.h)
  require_file(${PREFIX}/${INCLUDEDIR}/kav.hpp)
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

else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
