# 32-bit Windows (i686), the build that loads a 32-bit DULMO32.DLL.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DULMO_MINGW_TRIPLE i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake")
