#!/usr/bin/env bash
# Runs a Windows GUI program under Wine on a display of its own:
# scripts/wine-xvfb.sh PREFIX PROGRAM [ARG...]. Starts Xvfb on a display
# number that Xvfb itself finds free (-displayfd: it takes the first one
# whose lock it can create, so servers started side by side never share
# one), runs the program through scripts/wine-run.sh in the wine prefix
# PREFIX, then ends the prefix's wine processes and Xvfb. The exit code is
# the program's.
set -euo pipefail
prefix=$1
shift
here=$(dirname "$0")
number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  WINEPREFIX=$(realpath -m "$prefix") "$(dirname "${DULMO_WINE64:-/usr/lib/wine/wine64}")/wineserver" \
    -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -f "$number_file"
}
trap cleanup EXIT
# Xvfb writes the number, a whole line, once it accepts connections.
number=
for _ in $(seq 100); do
  IFS= read -r number <"$number_file" && break
  number=
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$number" ]; then
  echo "wine-xvfb.sh: no display could be started" >&2
  exit 1
fi
status=0
DISPLAY=:$number "$here/wine-run.sh" "$prefix" "$@" || status=$?
exit "$status"
