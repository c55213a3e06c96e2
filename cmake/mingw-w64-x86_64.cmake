# 64-bit Windows (x86_64); its programs run under wine64 for the tests.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DULMO_MINGW_TRIPLE x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake")
