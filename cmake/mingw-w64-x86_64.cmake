# Windows x86-64 with Debian's mingw-w64 cross compiler, of the POSIX
# thread model (std::thread needs it), and Wine to run what it builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Each .exe runs alone: the C and C++ runtimes and the thread library are
# linked in rather than left as DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests, and GoogleTest's listing of them, run under Wine.
find_program(HUEWARD_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(HUEWARD_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HUEWARD_WINE})
endif()
