#!/usr/bin/env bash
# Runs a Windows GUI program under wine64 on a display of its own:
# scripts/wine-xvfb.sh PREFIX PROGRAM [ARG...]. Starts Xvfb on a free
# display number, runs the program through scripts/wine-run.sh in the wine
# prefix PREFIX, then ends the prefix's wine processes and Xvfb. The exit
# code is the program's.
set -euo pipefail
prefix=$1
shift
here=$(dirname "$0")
display=
for number in $(seq 180 399); do
  if [ ! -e "/tmp/.X11-unix/X$number" ] && [ ! -e "/tmp/.X$number-lock" ]; then
    Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$number" ] && break
      kill -0 "$xvfb" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$xvfb" 2>/dev/null && [ -e "/tmp/.X11-unix/X$number" ]; then
      display=:$number
      break
    fi
  fi
done
if [ -z "$display" ]; then
  echo "wine-xvfb.sh: no display could be started" >&2
  exit 1
fi
wineserver=$(dirname "${DULMO_WINE64:-/usr/lib/wine/wine64}")/wineserver
cleanup() {
  WINEPREFIX=$(realpath -m "$prefix") "$wineserver" -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
status=0
DISPLAY=$display "$here/wine-run.sh" "$prefix" "$@" || status=$?
exit "$status"
