#!/usr/bin/env bash
# dulmo -L with a DULMO32.DLL in the system directory, where a package puts
# one: the library of the named directory is still the one loaded. The
# system directory is fixed at build time, so the library goes there only
# inside a mount namespace of this script's own, on an overlay of a
# scratch file system that nothing outside the namespace sees. Needs root;
# skipped (77) where the namespace or the overlay cannot be had.
#   cli_libdir_test.sh DULMO SIMSERVER_DIR OTHER_LIBRARY SYSTEM_DIR
# OTHER_LIBRARY is a DULMO32.DLL whose opening call fails with code 18.
set -u
skip() { echo "SKIPPED: $*"; exit 77; }

if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || skip "a mount namespace needs root"
  unshare --mount --propagation private true 2>/dev/null || skip "no mount namespace to be had"
  exec unshare --mount --propagation private "$0" --inside "$@"
fi
shift
unset DULMO_LIBRARY_DIR DULMO_SIM_SCENARIO
dulmo=$(realpath "$1")
simdir=$(realpath "$2")
other=$(realpath "$3")
system=$4

# The nearest directory of the system directory's path that exists gets
# the overlay; the rest of the path is made on it.
base=$system
while [ ! -d "$base" ]; do base=$(dirname "$base"); done
[ "$base" != / ] || skip "the system directory $system has no parent to lay an overlay on"
scratch=$(mktemp -d)
work=$(mktemp -d)
cleanup() {
  umount "$base" 2>/dev/null
  umount "$scratch" 2>/dev/null
  rmdir "$scratch"
  rm -rf "$work"
}
trap cleanup EXIT
mount -t tmpfs dulmo-test "$scratch" || skip "no tmpfs"
mkdir "$scratch/upper" "$scratch/work"
mount -t overlay overlay -o "lowerdir=$base,upperdir=$scratch/upper,workdir=$scratch/work" \
  "$base" || skip "no overlay file system"
mkdir -p "$system" && cp "$other" "$system/DULMO32.DLL" || exit 1
mkdir "$work/empty"

failed=0
# expect WHAT EXIT OUT ERR -- ARGS...: dulmo started in $work
expect() {
  local what=$1 code=$2 out=$3 err=$4
  shift 5
  local got_out got_err rc
  got_out=$(cd "$work" && "$dulmo" "$@" 2>"$work/err")
  rc=$?
  got_err=$(cat "$work/err")
  if [ "$rc" -ne "$code" ] || [ "$got_out" != "$out" ] || [[ "$got_err" != "$err"* ]]; then
    echo "FAILED: $what: exit $rc, stdout '$got_out', stderr '$got_err'"
    failed=1
  else
    echo "ok: $what"
  fi
}

relative=$(realpath --relative-to="$work" "$simdir")
# The set-up holds: without -L the search reaches the system directory.
expect "no -L: the system directory's library" 3 "" "Cannot access SmartCard Server: 0012" \
  -- exec Card,Echo, 01
expect "-L: the named directory's library" 0 "01 " "" -- -L "$simdir" exec Card,Echo, 01
expect "relative -L" 0 "01 " "" -- -L "$relative" exec Card,Echo, 01
DULMO_LIBRARY_DIR=$relative expect "DULMO_LIBRARY_DIR" 0 "01 " "" -- exec Card,Echo, 01
expect "-L without a library" 3 "" "dulmo: no DULMO32.DLL in the library directory $work/empty" \
  -- -L empty exec Card,Echo, 01
exit $failed
