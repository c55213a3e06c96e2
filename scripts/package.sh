#!/usr/bin/env bash
# Builds the Debian package build/package/dulmo-test-tool_<version>_<arch>.deb
# from this checkout: installs what the build needs, configures the "package"
# preset (installed under /usr, the PC/SC library in /usr/lib/dulmo-test-tool)
# with Debian's hardening flags, builds, and makes the package with CPack.
# Prints the package's file name last.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
dulmo_install_deps "${DULMO_PACKAGE_BUILD_PACKAGES[@]}"

# CMake takes these from the environment when the build is first configured.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS

cmake --preset package >/dev/null
cmake --build --preset package -j"$(nproc)"
rm -f build/package/*.deb
cpack --preset package >/dev/null
ls build/package/*.deb
