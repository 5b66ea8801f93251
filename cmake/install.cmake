# Install rules: the public headers, the shared library (libkav.so with its
# SONAME links; kav.dll in bin with its import library libkav.dll.a in lib),
# the CMake package (find_package(kav CONFIG) gives kav::kav), kav.pc and
# the license.
# Every path is relative to the prefix, so `cmake --install build --prefix P`
# and DESTDIR both give a working tree.
include(CMakePackageConfigHelpers)

set(KAV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kav CACHE STRING
    "Where the CMake package files go, relative to the prefix")

install(TARGETS kav EXPORT kavTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kav.h ${PROJECT_SOURCE_DIR}/include/kav.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT kavTargets NAMESPACE kav:: DESTINATION ${KAV_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kavConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kavConfig.cmake
  INSTALL_DESTINATION ${KAV_INSTALL_CMAKEDIR})
# The version file also rejects a package built for another pointer size
# (an i386 build found by an x86-64 project).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kavConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kavConfig.cmake ${PROJECT_BINARY_DIR}/kavConfigVersion.cmake
  DESTINATION ${KAV_INSTALL_CMAKEDIR})

# kav.pc finds the prefix from its own place (${pcfiledir}), so the installed
# tree can be moved.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  message(FATAL_ERROR "kav.pc needs CMAKE_INSTALL_LIBDIR relative to the prefix, not ${CMAKE_INSTALL_LIBDIR}")
endif()
file(RELATIVE_PATH KAV_PC_PREFIX_FROM_PCFILEDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KAV_PC_PREFIX_FROM_PCFILEDIR "${KAV_PC_PREFIX_FROM_PCFILEDIR}")
if(WIN32)
  # The import library by its file name: a plain -lkav is not found when the
  # program links with -static (which makes ld skip .dll.a files).
  set(KAV_PC_LIBS "-L\${libdir} -l:libkav.dll.a")
else()
  set(KAV_PC_LIBS "-L\${libdir} -lkav")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kav.pc.in ${PROJECT_BINARY_DIR}/kav.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kav.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
