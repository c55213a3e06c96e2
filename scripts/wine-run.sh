#!/usr/bin/env bash
# Runs a Windows program under wine64: scripts/wine-run.sh PREFIX PROGRAM [ARG...].
# PREFIX is the wine prefix, made on first use (under a lock, so that
# programs started side by side make it once). Wine's own messages are off;
# its exit code is the program's. ctest calls this for every test of a
# 64-bit Windows build (CMAKE_CROSSCOMPILING_EMULATOR).
set -euo pipefail
prefix=$(realpath -m "$1")
shift
wine=${DULMO_WINE64:-/usr/lib/wine/wine64}
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEARCH=win64
# No installers for Mono and Gecko: nothing here needs them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
    fi
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
