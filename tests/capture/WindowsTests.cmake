# The capture's winscard.dll under Wine, in front of Wine's own: a Windows
# program of ours captured by dulmo.exe, its calls and their results (Wine's
# winscard.dll fails every call) read from the capture, and replayed.
dulmo_program(winscard_driver WinscardDriver.cpp)
target_link_libraries(winscard_driver PRIVATE winscard)
# It runs from a folder of its own, where no runtime DLL of the compiler is.
target_link_options(winscard_driver PRIVATE -static -static-libgcc -static-libstdc++)
# Apart from every other program: the capture's winscard.dll is put beside
# it for the run, where no other test's program may find it.
set_target_properties(winscard_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                      "${CMAKE_BINARY_DIR}/capture-test")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME capture_windows_test
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/windows_capture_test.sh" $<TARGET_FILE:dulmo>
                   $<TARGET_FILE:winscard_driver> $<TARGET_FILE_DIR:pcsc_capture>
                   ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(capture_windows_test PROPERTIES TIMEOUT 300)
endif()
add_dependencies(winscard_driver pcsc_capture dulmo)
