#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some
# are missing. Sourced by run.sh and test.sh.
DULMO_PACKAGES=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  xvfb xdotool x11-utils libx11-dev openbox fonts-dejavu-core fonts-liberation2
  clang libclang-rt-14-dev valgrind
  pcscd libpcsclite-dev vsmartcard-vpcd vsmartcard-vpicc python3-virtualsmartcard pcsc-tools iproute2
  libcli11-dev nlohmann-json3-dev libpugixml-dev python3 python3-junitparser
  dpkg-dev file lintian wmctrl groff-base bsdextrautils
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
  binutils-mingw-w64-x86-64 wine64
  # The 32-bit Wine that runs the 32-bit Windows build (i386 architecture).
  wine32:i386
)
# What scripts/package.sh needs to build the Debian package.
DULMO_PACKAGE_BUILD_PACKAGES=(
  build-essential cmake pkg-config qt6-base-dev libgl-dev libpcsclite-dev dpkg-dev file
  libcli11-dev nlohmann-json3-dev libpugixml-dev
)

# dulmo_install_deps [package...]: those packages, or all of the above.
dulmo_install_deps() {
  local wanted=("$@")
  [ $# -eq 0 ] && wanted=("${DULMO_PACKAGES[@]}")
  local missing=()
  local p
  for p in "${wanted[@]}"; do
    [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # A package of another architecture (wine32:i386) needs that
  # architecture added first.
  local arch
  for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u); do
    [ "$arch" = "$(dpkg --print-architecture)" ] && continue
    [[ " $(dpkg --print-foreign-architectures | tr '\n' ' ') " == *" $arch "* ]] ||
      $sudo dpkg --add-architecture "$arch"
  done
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
