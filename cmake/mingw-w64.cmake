# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX threads), tests run under Wine.
# The libraries (libcurl with Schannel, libzip with CNG, {fmt}, GoogleTest, the header-only ones) come
# from the prefix that scripts/windows-libs builds; TAVRIN_WINDOWS_PREFIX names it.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT TAVRIN_WINDOWS_PREFIX)
  if(DEFINED ENV{TAVRIN_WINDOWS_PREFIX})
    set(TAVRIN_WINDOWS_PREFIX $ENV{TAVRIN_WINDOWS_PREFIX})
  else()
    set(TAVRIN_WINDOWS_PREFIX $ENV{HOME}/.cache/tavrin/mingw64)
  endif()
endif()
set(TAVRIN_WINDOWS_PREFIX ${TAVRIN_WINDOWS_PREFIX} CACHE PATH "Prefix of the cross-built libraries")

# Only the cross sysroot and our prefix: never the build machine's /usr/include or /usr/lib.
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${TAVRIN_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable per program: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs and test discovery run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
