# dulmo.exe under Wine, held to the same transcript as dulmo on Linux.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME cli_same_everywhere_test
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/same_everywhere.sh"
                   "${CMAKE_CURRENT_SOURCE_DIR}/same_everywhere.expected" $<TARGET_FILE:dulmo>
                   "${CMAKE_BINARY_DIR}/simserver" "${CMAKE_BINARY_DIR}/cli-fakes/calllog"
                   ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(cli_same_everywhere_test PROPERTIES TIMEOUT 300)
  # Steps go on while a library floods the host with notifications.
  add_test(NAME cli_storm_test
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/storm_steps.sh" 30 $<TARGET_FILE:dulmo>
                   "${CMAKE_BINARY_DIR}/fakes/hostile" ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(cli_storm_test PROPERTIES TIMEOUT 300)
endif()

# Ctrl-C from the console that dulmo.exe shares with the test.
dulmo_gtest(cli_ctrlc_test CtrlCTest.cpp)
target_compile_definitions(cli_ctrlc_test PRIVATE DULMO_PROGRAM="$<TARGET_FILE:dulmo>")
add_dependencies(cli_ctrlc_test dulmo simserver)
