# The Debian package, made by CPack from what cmake/Install.cmake installs.
# scripts/package.sh builds it with the "package" preset (prefix /usr, the
# system directory under /usr/lib). The version is the project's.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${DULMO_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${DULMO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "smart-card reader test tool with a simulated card server")
# No double quotes in it: CPack writes it into its configuration unescaped.
set(CPACK_PACKAGE_DESCRIPTION [[
A desktop test tool for smart-card reader installations: browse the
commands the card server offers, send them with request bytes as text or
hex, once or every half second, read the replies and watch card and
device events as the server reports them. The command-line program dulmo
does the same from a shell or a script: list and select readers, run a
command once or a thousand times with timing, watch events, and run test
scripts with expected replies, with JUnit reports for CI.

The tool loads its card-server library DULMO32.DLL at run time. This
package holds one over PC/SC for real readers (through pcscd) and a
simulated card server with two readers, started with dulmo-sim or from
the menu, for trying the tool without readers.]])
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pcscd)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
