# What `cmake --install` puts where; the Debian package (cmake/Package.cmake)
# holds exactly this.
#
#   bin/dulmo-test-tool            the window program
#   bin/dulmo                      the command-line program, where it is built
#   bin/dulmo-sim                  launcher: the window (or dulmo) against the
#                                  simulated server
#   DULMO_SYSTEM_DIR/DULMO32.DLL   the library over PC/SC, found by every start
#   DULMO_SIMULATED_DIR/           the simulated server's DULMO32.DLL and a copy
#                                  of each program
#   DULMO_CAPTURE_DIR/             libpcsclite.so.1 of dulmo capture and replay
#   share/applications, share/icons, share/man, share/doc/dulmo-test-tool
#
# A program finds the library beside it before any other (its own directory
# comes first in the search of the bare name), so the copy of a program in
# DULMO_SIMULATED_DIR always loads the simulated server, whatever the current
# directory holds and although the system directory holds the PC/SC library.
set(DULMO_PACKAGE_NAME dulmo-test-tool)
set(DULMO_SIMULATED_DIR "${DULMO_SYSTEM_DIR}/simulated" CACHE PATH
    "Directory of the installed simulated server and of the programs that use it")

# The install() destination for an absolute directory: relative to the
# prefix where it lies inside it, so that packaging can relocate it.
function(dulmo_install_destination var directory)
  file(RELATIVE_PATH relative "${CMAKE_INSTALL_PREFIX}" "${directory}")
  if(relative MATCHES "^\\.\\.")
    set(${var} "${directory}" PARENT_SCOPE)
  else()
    set(${var} "${relative}" PARENT_SCOPE)
  endif()
endfunction()
dulmo_install_destination(DULMO_SYSTEM_DEST "${DULMO_SYSTEM_DIR}")
dulmo_install_destination(DULMO_SIMULATED_DEST "${DULMO_SIMULATED_DIR}")
dulmo_install_destination(DULMO_CAPTURE_DEST "${DULMO_CAPTURE_DIR}")

# Installs a program of the project as bin/<name> and, under the same name,
# beside the simulated server; stripped when the install strips.
function(dulmo_install_program target name)
  foreach(destination IN ITEMS "${CMAKE_INSTALL_BINDIR}" "${DULMO_SIMULATED_DEST}")
    install(PROGRAMS "$<TARGET_FILE:${target}>" DESTINATION "${destination}" RENAME "${name}")
    if(IS_ABSOLUTE "${destination}")
      set(file "\$ENV{DESTDIR}${destination}/${name}")
    else()
      set(file "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}")
    endif()
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" \"${file}\")
endif()")
  endforeach()
endfunction()

# Files made at build time for the install: man pages and the changelog,
# compressed as Debian wants them (gzip -9n: no name, no time stamp).
set(DULMO_PACKAGE_BUILD_DIR "${CMAKE_BINARY_DIR}/package-files")
set(DULMO_PACKAGE_GENERATED)
function(dulmo_gzip_file source name)
  configure_file("${source}" "${DULMO_PACKAGE_BUILD_DIR}/${name}" @ONLY)
  add_custom_command(OUTPUT "${DULMO_PACKAGE_BUILD_DIR}/${name}.gz"
    COMMAND gzip -9nf -k "${DULMO_PACKAGE_BUILD_DIR}/${name}"
    DEPENDS "${DULMO_PACKAGE_BUILD_DIR}/${name}" VERBATIM)
  set(DULMO_PACKAGE_GENERATED ${DULMO_PACKAGE_GENERATED}
      "${DULMO_PACKAGE_BUILD_DIR}/${name}.gz" PARENT_SCOPE)
endfunction()

# A man page from docs/ (its @VARIABLES@ filled in), installed compressed.
function(dulmo_install_man source)
  get_filename_component(name "${source}" NAME)
  string(REGEX REPLACE ".*\\.([1-9])$" "\\1" section "${name}")
  dulmo_gzip_file("${source}" "${name}")
  set(DULMO_PACKAGE_GENERATED ${DULMO_PACKAGE_GENERATED} PARENT_SCOPE)
  install(FILES "${DULMO_PACKAGE_BUILD_DIR}/${name}.gz"
          DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}")
endfunction()

set(DULMO_PACKAGE_MAINTAINER "DULMO Test Tool maintainers <maintainers@dulmo-test-tool.invalid>"
    CACHE STRING "Maintainer named in the Debian package and its changelog")
set(DULMO_PACKAGE_DATE "Wed, 16 Dec 2026 12:00:00 +0000" CACHE STRING
    "Date of the package's changelog entry (RFC 5322)")

# Programs and libraries.
if(TARGET Dulmot32)
  dulmo_install_program(Dulmot32 dulmo-test-tool)
endif()
if(TARGET dulmo)
  dulmo_install_program(dulmo dulmo)
  dulmo_install_man("${PROJECT_SOURCE_DIR}/docs/dulmo.1")
endif()
install(TARGETS simserver LIBRARY DESTINATION "${DULMO_SIMULATED_DEST}")
if(TARGET pcsclib)
  install(TARGETS pcsclib LIBRARY DESTINATION "${DULMO_SYSTEM_DEST}")
endif()
# Where no program looks for its PC/SC library, unless dulmo capture or
# dulmo replay names the folder first.
if(TARGET pcsc_capture AND NOT WIN32)
  install(TARGETS pcsc_capture LIBRARY DESTINATION "${DULMO_CAPTURE_DEST}")
endif()

# The launcher, the desktop entries and the icon.
set(DULMO_INSTALL_SOURCE "${PROJECT_SOURCE_DIR}/package")
configure_file("${DULMO_INSTALL_SOURCE}/dulmo-sim.in" "${DULMO_PACKAGE_BUILD_DIR}/dulmo-sim" @ONLY)
install(PROGRAMS "${DULMO_PACKAGE_BUILD_DIR}/dulmo-sim" DESTINATION "${CMAKE_INSTALL_BINDIR}")
foreach(entry IN ITEMS dulmo-test-tool dulmo-test-tool-simulated)
  configure_file("${DULMO_INSTALL_SOURCE}/${entry}.desktop.in"
                 "${DULMO_PACKAGE_BUILD_DIR}/${entry}.desktop" @ONLY)
  install(FILES "${DULMO_PACKAGE_BUILD_DIR}/${entry}.desktop"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
endforeach()
install(FILES "${DULMO_INSTALL_SOURCE}/dulmo-test-tool.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# Documentation.
dulmo_install_man("${PROJECT_SOURCE_DIR}/docs/dulmo-test-tool.1")
dulmo_install_man("${PROJECT_SOURCE_DIR}/docs/dulmo-sim.1")
dulmo_gzip_file("${DULMO_INSTALL_SOURCE}/changelog.Debian.in" changelog.Debian)
install(FILES "${DULMO_PACKAGE_BUILD_DIR}/changelog.Debian.gz" "${DULMO_INSTALL_SOURCE}/copyright"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${DULMO_PACKAGE_NAME}")
add_custom_target(dulmo_package_files ALL DEPENDS ${DULMO_PACKAGE_GENERATED})
