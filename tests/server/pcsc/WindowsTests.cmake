dulmo_gtest(pcsc_windows_test WindowsOpenTest.cpp)
target_link_libraries(pcsc_windows_test PRIVATE serverkit)
target_compile_definitions(pcsc_windows_test PRIVATE DULMO_PCSC_DIR="${CMAKE_BINARY_DIR}/pcsc")
add_dependencies(pcsc_windows_test pcsclib)
