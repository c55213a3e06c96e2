# Cross-building for Windows with Debian's mingw-w64 (posix thread model),
# included by the toolchain files of the two targets with
# DULMO_MINGW_TRIPLE set. Programs and libraries link libgcc, libstdc++
# and winpthread statically, so that they need only Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER "${DULMO_MINGW_TRIPLE}-gcc-posix")
set(CMAKE_CXX_COMPILER "${DULMO_MINGW_TRIPLE}-g++-posix")
set(CMAKE_RC_COMPILER "${DULMO_MINGW_TRIPLE}-windres")

set(CMAKE_FIND_ROOT_PATH "/usr/${DULMO_MINGW_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Release at -O2: at -O3 this GCC (12) warns falsely of overlapping copies
# (-Wrestrict) inside std::string concatenations.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of Release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of Release builds")
