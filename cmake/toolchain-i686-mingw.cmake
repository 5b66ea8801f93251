# 32-bit Windows with Debian's mingw-w64 cross compiler (g++-mingw-w64-i686).
# The posix-threads flavour is needed: the win32-threads one cannot compile
# GoogleTest. mingw defaults to x87 math; -mfpmath=sse keeps float and double
# on SSE as on the other targets. The test programs run under wine.
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KAV_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KAV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KAV_MINGW_PREFIX}-windres)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# Everything from the compiler's runtime is linked in: the DLL and the test
# programs import only system DLLs (KERNEL32, msvcrt, ...).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_FIND_ROOT_PATH /usr/${KAV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# CTest runs every test program through this wrapper (see the script).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
