# Cross-builds the tool as a 32-bit Windows console program with Debian's
# mingw-w64 (package g++-mingw-w64-i686):
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(ZUBRINOX_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZUBRINOX_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${ZUBRINOX_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${ZUBRINOX_MINGW_TRIPLE}-windres)

# Headers and import libraries come from the cross tree only; programs
# (compilers, scripts) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZUBRINOX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Nothing but the system's own DLLs at run time: the C and C++ runtimes are
# linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
