# On Windows: winscard.dll, which dulmo capture puts beside the program for
# the run. It imports only Windows' own DLLs: libgcc, libstdc++ and
# winpthread are linked statically on both processors (on 32-bit too,
# where the project's other modules share libgcc's DLL for their
# exceptions: no exception leaves this library, and beside a program of
# someone else's there is no libgcc DLL).
add_library(pcsc_capture MODULE
  ApiParts.h Calls.h CallsCard.h Fields.h Player.cpp Player.h Run.h Session.cpp Session.h System.h
  SystemWin32.cpp Wide.h Writer.cpp Writer.h Winscard.cpp WinscardForward.cpp winscard.def)
set_target_properties(pcsc_capture PROPERTIES
  PREFIX "" OUTPUT_NAME "winscard" SUFFIX ".dll"
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/capture"
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
dulmo_folder_headers(pcsc_capture PRIVATE capture)
target_compile_definitions(pcsc_capture PRIVATE DULMO_VERSION="${PROJECT_VERSION}")
target_link_libraries(pcsc_capture PRIVATE recording_plain dulmo_warnings Threads::Threads shell32)
# The .def names the plain functions, which on 32-bit are __stdcall's
# decorated ones: the fixup links the two.
target_link_options(pcsc_capture PRIVATE "-Wl,--enable-stdcall-fixup" "-Wl,--kill-at" -static
                    -static-libgcc -static-libstdc++)
