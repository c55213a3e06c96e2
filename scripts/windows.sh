#!/usr/bin/env bash
# Builds the Windows programs and libraries (presets win32 and win64) and
# packs each into build/windows/dulmo-test-tool-<version>-<win32|win64>.zip:
#
#   Dulmot32.exe, dulmo.exe   the window and dulmo: they load the
#                             DULMO32.DLL that Windows finds (the real one in
#                             the system directory)
#   simulated\                the simulated server's DULMO32.DLL with copies
#                             of both programs, which always load it
#   pcsc\DULMO32.DLL          the library over Windows' PC/SC (winscard.dll)
#   capture\winscard.dll      the PC/SC client library of dulmo capture and
#                             dulmo replay
#   README.txt                what is where (scripts/windows-readme.sh)
#   dulmo.txt                 dulmo's manual (docs/dulmo.1) as text
#
# win32's also holds the compiler's runtime DLLs beside each copy of the
# programs (cmake/MinGW.cmake).
#
# The binaries are stripped. DULMO_WINDOWS_PRESETS chooses the builds
# (default: "win32 win64"). Each zip's content is checked by
# scripts/check-windows-zip.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
dulmo_install_deps build-essential cmake python3 file g++-mingw-w64-i686-posix \
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 \
  libcli11-dev nlohmann-json3-dev googletest groff-base bsdextrautils

out=build/windows
mkdir -p "$out"
for preset in ${DULMO_WINDOWS_PRESETS:-win32 win64}; do
  case $preset in
  win32) triple=i686-w64-mingw32 ;;
  win64) triple=x86_64-w64-mingw32 ;;
  *)
    echo "windows.sh: unknown preset $preset" >&2
    exit 2
    ;;
  esac
  build=build/$preset
  cmake --preset "$preset" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target dulmo Dulmot32 simserver pcsclib pcsc_capture
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  # The compiler's runtime DLLs that the build puts beside its programs.
  mapfile -t runtime < <(find "$build/bin" -maxdepth 1 -iname '*.dll' | sort)

  stage=$out/$preset
  rm -rf "$stage"
  mkdir -p "$stage/simulated" "$stage/pcsc" "$stage/capture"
  for dir in "$stage" "$stage/simulated"; do
    cp "$build/bin/dulmo.exe" "$build/bin/Dulmot32.exe" ${runtime[@]+"${runtime[@]}"} "$dir/"
  done
  cp "$build/simserver/DULMO32.DLL" "$stage/simulated/"
  cp "$build/pcsc/DULMO32.DLL" "$stage/pcsc/"
  cp "$build/capture/winscard.dll" "$stage/capture/"
  find "$stage" -type f \( -iname '*.exe' -o -iname '*.dll' \) -exec "$triple-strip" --strip-all {} +
  scripts/windows-readme.sh "$preset" "$version" >"$stage/README.txt"
  # dulmo's manual as text, its lines ended in CR LF for Notepad.
  nroff -man -Tascii -rLL=78n docs/dulmo.1 | col -bx | sed 's/$/\r/' >"$stage/dulmo.txt"
  zip=$out/dulmo-test-tool-$version-$preset.zip
  rm -f "$zip"
  python3 - "$stage" "$zip" <<'PY'
import os, sys, zipfile
stage, target = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for root, dirs, files in os.walk(stage):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            z.write(path, os.path.relpath(path, stage).replace(os.sep, "/"))
PY
  scripts/check-windows-zip.sh "$zip" "$preset"
  echo "windows.sh: $zip ($(stat -c %s "$zip") bytes)"
done
