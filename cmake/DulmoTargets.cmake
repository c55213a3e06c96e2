# Makes the headers of a folder reachable as "<folder>/<name>.h" for target
# (and, with PUBLIC or INTERFACE, for what links it), and nothing else of
# the source tree: the include directory is one in the build tree that
# holds only a link to that folder (server/kit: include/server-kit holds
# server/kit).
function(dulmo_folder_headers target scope folder)
  string(REPLACE "/" "-" name "${folder}")
  set(dir "${CMAKE_BINARY_DIR}/include/${name}")
  get_filename_component(parent "${dir}/${folder}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${dir}/${folder}" SYMBOLIC)
  target_include_directories(${target} ${scope} "${dir}")
endfunction()

# Builds a card-server client library as a file named DULMO32.DLL in a
# directory of its own (build/<dir>/DULMO32.DLL). It exports DulmoComand
# (the contract header comes with dulmo_contract) and finds the host's
# PostMessageA at run time. On 32-bit Windows its __stdcall exports keep
# their plain names (no "@28").
function(dulmo_card_library target dir)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "DULMO32" PREFIX "" SUFFIX ".DLL"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/${dir}"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE dulmo_contract dulmo_warnings dulmo_sanitize
                        Threads::Threads ${CMAKE_DL_LIBS})
  if(WIN32)
    target_link_options(${target} PRIVATE "-Wl,--kill-at")
  endif()
endfunction()

# A card-server library on the server kit (server/kit/ServerKit.h), whose
# DulmoComand it exports (server/kit/Export.cpp) and nothing else: the
# linker keeps every other symbol local (a version script; on Windows the
# module definition file exports.def).
function(dulmo_server_library target dir)
  dulmo_card_library(${target} ${dir} ${ARGN} "${PROJECT_SOURCE_DIR}/server/kit/Export.cpp")
  target_link_libraries(${target} PRIVATE serverkit)
  if(WIN32)
    # The .def names the plain DulmoComand, which on 32-bit is the
    # __stdcall DulmoComand@28: the fixup links the two without a warning.
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/server/kit/exports.def")
    target_link_options(${target} PRIVATE "-Wl,--enable-stdcall-fixup")
  else()
    target_link_options(${target} PRIVATE
      "-Wl,--version-script=${PROJECT_SOURCE_DIR}/server/kit/exports.map")
    set_target_properties(${target} PROPERTIES
      LINK_DEPENDS "${PROJECT_SOURCE_DIR}/server/kit/exports.map")
  endif()
endfunction()

# A program of the project: it exports its symbols (PostMessageA among
# them) so that a library loaded at run time can call back into it.
function(dulmo_program target)
  add_executable(${target} ${ARGN})
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  target_link_libraries(${target} PRIVATE dulmo_warnings dulmo_sanitize)
endfunction()

# The build and source directories as a test program sees them: under
# wine, the Unix root is drive Z:.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(DULMO_TEST_BINARY_DIR "Z:${CMAKE_BINARY_DIR}")
  set(DULMO_TEST_SOURCE_DIR "Z:${PROJECT_SOURCE_DIR}")
else()
  set(DULMO_TEST_BINARY_DIR "${CMAKE_BINARY_DIR}")
  set(DULMO_TEST_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
endif()

# A GoogleTest program, run by ctest as one test. Directories of the
# libraries under test reach it as compile definitions.
function(dulmo_gtest target)
  dulmo_program(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    DULMO_BUILD_DIR="${DULMO_TEST_BINARY_DIR}"
    DULMO_FAKES_DIR="${DULMO_TEST_BINARY_DIR}/fakes"
    DULMO_SIMSERVER_DIR="${DULMO_TEST_BINARY_DIR}/simserver"
    DULMO_SOURCE_DIR="${DULMO_TEST_SOURCE_DIR}")
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES TIMEOUT 600)
  dulmo_expect_gtest_summary(${target})
endfunction()

# Under Wine a test program must also print GoogleTest's summary of passed
# tests, not only end with 0 (scripts/wine-run.sh).
function(dulmo_expect_gtest_summary test)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "DULMO_WINE_EXPECT=[  PASSED  ]")
  endif()
endfunction()
