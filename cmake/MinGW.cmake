# Cross-building for Windows with Debian's mingw-w64 (posix thread model),
# included by the toolchain files of the two targets with
# DULMO_MINGW_TRIPLE set.
#
# 64-bit: programs and libraries link libgcc, libstdc++ and winpthread
# statically, so that they need only Windows' own DLLs; an exception finds
# its way through every module with the system's unwinder (SEH).
#
# 32-bit: GCC unwinds DWARF-style there, and each copy of libgcc knows only
# the frames of the modules registered with it, so an exception that a
# library lets out could not be caught in the program with a static libgcc
# in each module. Every program and library links libgcc as its DLL
# (libgcc_s_dw2-1.dll, which needs libwinpthread-1.dll) and libstdc++
# statically; DULMO_MINGW_RUNTIME_DLLS names the two DLLs, which go beside
# the programs (CMakeLists.txt, scripts/windows.sh). Floating point is
# SSE2's there too (DULMO_MINGW_COMPILE_OPTIONS, for every target): the
# x87 unit's wider registers would round figures differently from the
# other builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER "${DULMO_MINGW_TRIPLE}-gcc-posix")
set(CMAKE_CXX_COMPILER "${DULMO_MINGW_TRIPLE}-g++-posix")
set(CMAKE_RC_COMPILER "${DULMO_MINGW_TRIPLE}-windres")

set(CMAKE_FIND_ROOT_PATH "/usr/${DULMO_MINGW_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(DULMO_MINGW_TRIPLE STREQUAL "i686-w64-mingw32")
  set(DULMO_MINGW_LINK "-static-libstdc++ -shared-libgcc")
  set(DULMO_MINGW_RUNTIME_DLLS libgcc_s_dw2-1.dll libwinpthread-1.dll)
  set(DULMO_MINGW_COMPILE_OPTIONS -msse2 -mfpmath=sse)
else()
  set(DULMO_MINGW_LINK "-static")
  set(DULMO_MINGW_RUNTIME_DLLS)
  set(DULMO_MINGW_COMPILE_OPTIONS)
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${DULMO_MINGW_LINK}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${DULMO_MINGW_LINK}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${DULMO_MINGW_LINK}")

# Release at -O2: at -O3 this GCC (12) warns falsely of overlapping copies
# (-Wrestrict) inside std::string concatenations.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of Release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of Release builds")
