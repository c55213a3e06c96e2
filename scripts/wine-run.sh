#!/usr/bin/env bash
# Runs a Windows program under Wine: scripts/wine-run.sh PREFIX PROGRAM [ARG...].
# A 32-bit program (PE32 for i386) runs under Debian's 32-bit Wine
# (wine32:i386, /usr/lib/wine/wine; DULMO_WINE32 names another) in a
# 32-bit prefix, anything else under wine64 (DULMO_WINE64) in a 64-bit one.
# Without the 32-bit Wine a 32-bit program is refused (exit 125): wine64
# alone would print nothing and exit 0. PREFIX is the wine prefix, made on
# first use (under a lock, so that programs started side by side make it
# once). Wine's own messages are off; the exit code is the program's.
# With DULMO_WINE_EXPECT set, the program must also print that text on its
# standard output (a test program's "[  PASSED  ]"), else the exit code is
# 1: a program that Wine never ran prints nothing. ctest calls this for
# every test of a Windows build (CMAKE_CROSSCOMPILING_EMULATOR).
set -euo pipefail
prefix=$(realpath -m "$1")
shift

# The PE machine of a program file (014c i386, 8664 x86-64), or nothing.
pe_machine() {
  local offset
  offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ') || return 0
  [ -n "$offset" ] && od -An -tx2 -j$((offset + 4)) -N2 "$1" 2>/dev/null | tr -d ' '
  return 0
}

if [ -f "${1:-}" ] && [ "$(pe_machine "$1")" = 014c ]; then
  wine=${DULMO_WINE32:-/usr/lib/wine/wine}
  export WINEARCH=win32
  if [ ! -x "$wine" ]; then
    echo "wine-run.sh: $1 is a 32-bit program and $wine (Debian's wine32:i386) is missing" >&2
    exit 125
  fi
else
  wine=${DULMO_WINE64:-/usr/lib/wine/wine64}
  export WINEARCH=win64
fi
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all}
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
[ -z "${DULMO_WINE_EXPECT:-}" ] && exec "$wine" "$@"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
"$wine" "$@" | tee "$out" || status=${PIPESTATUS[0]}
if [ "$status" = 0 ] && ! grep -qF -- "$DULMO_WINE_EXPECT" "$out"; then
  echo "wine-run.sh: $1 ended with 0 but did not print '$DULMO_WINE_EXPECT'" >&2
  status=1
fi
exit "$status"
