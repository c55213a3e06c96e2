#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh), checks it with lintian,
# installs it with apt-get and uses it as an installed user would, then
# purges it and checks that nothing of it is left:
#   - dulmo lists the simulated server's devices through dulmo-sim, and with
#     -L naming the simulated server's directory;
#   - the window, started by dulmo-sim, by the command in a shell and by the
#     Exec line of each desktop entry in its Path, under Xvfb with a window
#     manager: its window appears, it has loaded the library it is meant to
#     (never a DULMO32.DLL in the caller's directory), and it ends with 0
#     when the window is closed;
#   - with the PC/SC library moved aside, the window program ends with 1
#     and the component's message;
#   - dulmo capture records pcsc_scan -r through the installed capture's
#     library, and dulmo replay gives it the same answers.
# Needs root; without it, exits 77 (skipped) with the reason. Fails without
# touching anything when the package is installed already. Leaves the
# machine as it found it: whatever it moves, starts or installs is put back,
# stopped by its PID or purged.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
name=dulmo-test-tool
title="DULMO Test Tool V2.04"
missing_library="Invalid/missing SmartCard library DULMO32.DLL (Error code 2)"

skip() {
  echo "package: SKIPPED: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
  skip "apt-get and dpkg are missing"
fi
state=$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null)
if [ -n "$state" ] && [ "$state" != not-installed ]; then
  echo "package: FAILED: $name is on this machine already ($state); this test installs and" \
    "purges it, so remove it first (apt-get purge $name)"
  exit 1
fi

failures=0
pass() { echo "package: ok: $*"; }
fail() {
  echo "package: FAILED: $*"
  failures=$((failures + 1))
}

tmp=$(mktemp -d /tmp/dulmo-package.XXXXXX)
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/runtime DEBIAN_FRONTEND=noninteractive
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DULMO_SIM_SCENARIO QT_QPA_PLATFORM
pids=()
installed=
moved=
pcsc_state=

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "$pcsc_state" ] && DULMO_PCSC_STATE=$pcsc_state "$root/tests/server/pcsc/pcsc_stack.sh" stop-all
  [ -n "$moved" ] && mv "$moved" "$library_dir/DULMO32.DLL"
  [ -n "$installed" ] && apt-get purge -y -qq "$name" >/dev/null
  # What apt-get installed with it (dependencies, recommended packages) goes
  # as well: whatever is new since the test began and now needed by nothing.
  if [ -f "$tmp/packages-before" ]; then
    local added
    added=$(comm -12 \
      <(dpkg-query -W -f='${Package}\n' | sort | comm -13 "$tmp/packages-before" -) \
      <(apt-get -s autoremove | sed -n 's/^Remv \([^ ]*\) .*/\1/p' | sort))
    if [ -n "$added" ]; then
      echo "package: purging what the install brought:" $added
      # shellcheck disable=SC2086
      apt-get purge -y -qq $added >/dev/null
    fi
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Build and check -----------------------------------------------------------

if ! "$root/scripts/package.sh" >"$tmp/build.log" 2>&1; then
  tail -n 40 "$tmp/build.log"
  echo "package: FAILED: scripts/package.sh"
  exit 1
fi
deb=$root/$(tail -n 1 "$tmp/build.log")
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
if lintian --fail-on error "$deb" 2>/dev/null; then
  pass "lintian finds no error"
else
  fail "lintian finds errors"
fi

# Install -------------------------------------------------------------------

dpkg-query -W -f='${Package}\n' | sort >"$tmp/packages-before"
if ! apt-get install -y -qq "$deb" >"$tmp/apt.log" 2>&1; then
  cat "$tmp/apt.log"
  echo "package: FAILED: apt-get install"
  exit 1
fi
installed=yes
dpkg -L "$name" | sort >"$tmp/files"
library_dir=$(dirname "$(grep '/pcsc/DULMO32.DLL$' "$tmp/files")")
simulated_dir=$(dirname "$(grep '/simulated/DULMO32.DLL$' "$tmp/files")")
pass "installed: $(wc -l <"$tmp/files") paths; PC/SC library in $library_dir, simulated server in $simulated_dir"
for page in dulmo-test-tool dulmo-sim dulmo; do
  man -w "$page" >/dev/null 2>&1 || fail "no man page $page"
done

# A stray library in the caller's directory: a copy of the PC/SC one, which
# would show under this directory's name if it were loaded.
stray=$tmp/stray
mkdir -p "$stray"
cp "$library_dir/DULMO32.DLL" "$stray/"

# dulmo ---------------------------------------------------------------------

# lists_simulated_readers PASSED COMMAND...: COMMAND, run in the directory
# with the stray library, lists the simulated server's readers; PASSED says
# what that shows.
lists_simulated_readers() {
  local passed=$1 out
  shift
  if out=$(cd "$stray" && timeout 60 "$@" 2>&1) &&
    grep -q "Reader 0" <<<"$out" && grep -q "Reader 1" <<<"$out"; then
    pass "$passed"
  else
    fail "$*: $out"
  fi
}

if [ -x /usr/bin/dulmo ]; then
  lists_simulated_readers "dulmo-sim devices lists the simulated readers" dulmo-sim devices
  # The PC/SC library sits in the system directory, which the load searches
  # before the current one: -L must still load the library it names.
  lists_simulated_readers "dulmo -L with the simulated server's directory loads the simulated server" \
    dulmo -L "$simulated_dir" devices
  # The installed capture's library, found by the installed dulmo: whatever
  # PC/SC service runs here, pcsc_scan's calls are recorded and replayed.
  if command -v pcsc_scan >/dev/null; then
    plain=$(cd "$tmp" && pcsc_scan -r 2>&1)
    captured=$(cd "$tmp" && dulmo capture --record capture.dlr -- pcsc_scan -r 2>&1)
    replayed=$(cd "$tmp" && dulmo replay capture.dlr -- pcsc_scan -r 2>&1)
    if grep -q ' call .* SCardEstablishContext scope=' "$tmp/capture.dlr" &&
      [ "$captured" = "$plain" ] && [ "$replayed" = "$plain" ]; then
      pass "dulmo capture records pcsc_scan's calls and dulmo replay answers them"
    else
      fail "dulmo capture and replay of pcsc_scan: '$plain' / '$captured' / '$replayed'"
    fi
  fi
else
  fail "the package has no /usr/bin/dulmo"
fi

# The window on a display ---------------------------------------------------

start_display() {
  local n pid
  for n in $(seq $((90 + $$ % 100)) 400); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$pid" 2>/dev/null; then
      pids+=("$pid")
      export DISPLAY=:$n
      openbox --sm-disable >/dev/null 2>&1 &
      pids+=($!)
      for _ in $(seq 100); do
        wmctrl -m >/dev/null 2>&1 && return 0
        sleep 0.1
      done
      return 1
    fi
    kill "$pid" 2>/dev/null
  done
  return 1
}

# The DULMO32.DLL a process has loaded.
loaded_library() {
  grep -o '/.*DULMO32\.DLL' "/proc/$1/maps" 2>/dev/null | sort -u
}

# run_window LABEL LIBRARY DIRECTORY COMMAND...: starts COMMAND in DIRECTORY
# and waits for its main window; checks that it loaded LIBRARY, closes the
# window as a user would and expects exit code 0.
run_window() {
  local label=$1 library=$2 directory=$3
  shift 3
  (cd "$directory" && exec env QT_QPA_PLATFORM=xcb "$@") >"$tmp/out" 2>"$tmp/err" &
  local pid=$! wid='' size loaded
  for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || break
    wid=$(xdotool search --onlyvisible --pid "$pid" --name "^$title\$" 2>/dev/null | head -n 1)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  if [ -z "$wid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    fail "$label: no window appeared: $(cat "$tmp/err")"
    return
  fi
  size=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: //p')
  loaded=$(loaded_library "$pid")
  wmctrl -i -c "$wid"
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid"
  local status=$?
  if [ "$size" != 591x372 ]; then
    fail "$label: a window of $size appeared, not the main window: $(cat "$tmp/err")"
  elif [ "$loaded" != "$library" ]; then
    fail "$label: loaded ${loaded:-no library}, not $library"
  elif [ "$status" -ne 0 ]; then
    fail "$label: exit code $status after the window was closed: $(cat "$tmp/err")"
  elif grep -q "^$title: " "$tmp/err"; then
    fail "$label: reported an error: $(cat "$tmp/err")"
  else
    pass "$label: window up with $library, exit code 0 when closed"
  fi
}

# run_failing LABEL DIRECTORY TEXT PASSED: starts the window program in
# DIRECTORY on the offscreen platform and expects exit code 1 with TEXT in
# its output; PASSED says what that shows.
run_failing() {
  local out status
  out=$(cd "$2" && QT_QPA_PLATFORM=offscreen timeout 60 "$name" 2>&1)
  status=$?
  if [ $status -eq 1 ] && grep -qF "$3" <<<"$out"; then
    pass "$1: $4"
  else
    fail "$1: exit code $status: $out"
  fi
}

# desktop_entry FILE KEY: the value of KEY in the entry.
desktop_entry() {
  sed -n "/^\[Desktop Entry\]/,/^\[/s/^$2=//p" "/usr/share/applications/$1"
}

# run_entry LABEL LIBRARY FILE: the entry's Exec line, in its Path.
run_entry() {
  local exec path
  exec=$(desktop_entry "$3" Exec)
  path=$(desktop_entry "$3" Path)
  if [ -z "$exec" ] || [ -z "$path" ]; then
    fail "$1: $3 has no Exec or Path"
    return
  fi
  # The entries' Exec lines have no field codes and no quoting.
  # shellcheck disable=SC2086
  run_window "$1" "$2" "$path" $exec
}

if ! start_display; then
  fail "Xvfb with openbox did not start"
else
  run_window "dulmo-sim in a directory with a stray DULMO32.DLL" \
    "$simulated_dir/DULMO32.DLL" "$stray" dulmo-sim
  run_entry "menu entry for simulated readers" \
    "$simulated_dir/DULMO32.DLL" dulmo-test-tool-simulated.desktop

  # The PC/SC library opens only with pcscd running: the tests' own (with
  # virtual readers), or one that runs here already.
  exec 8>/tmp/dulmo-pcsc-stack.lock
  flock 8
  why=
  if ! pidof pcscd >/dev/null; then
    pcsc_state=$tmp/pcsc
    if ! why=$(DULMO_PCSC_STATE=$pcsc_state "$root/tests/server/pcsc/pcsc_stack.sh" check) ||
      ! why=$(DULMO_PCSC_STATE=$pcsc_state "$root/tests/server/pcsc/pcsc_stack.sh" pcscd-start); then
      [ -n "$why" ] || why="pcscd did not start"
    fi
  fi
  if [ -z "$why" ]; then
    if [ -n "$pcsc_state" ]; then
      echo "package: pcscd: the tests' own, with virtual readers"
    else
      echo "package: pcscd: the one running here"
    fi
    run_window "$name in a directory with a stray DULMO32.DLL" \
      "$library_dir/DULMO32.DLL" "$stray" "$name"
    run_entry "menu entry for real readers" "$library_dir/DULMO32.DLL" dulmo-test-tool.desktop
  else
    # Without pcscd the PC/SC library fails its opening call, which the
    # simulated server never does.
    run_failing "$name without pcscd ($why)" "$stray" "Cannot access SmartCard Server" \
      "the PC/SC library, not the stray one, reports no server"
  fi
  [ -n "$pcsc_state" ] && DULMO_PCSC_STATE=$pcsc_state "$root/tests/server/pcsc/pcsc_stack.sh" stop-all
  pcsc_state=
  exec 8>&-
fi

# No library in reach -------------------------------------------------------

mkdir -p "$tmp/aside" "$tmp/empty"
mv "$library_dir/DULMO32.DLL" "$tmp/aside/" && moved=$tmp/aside/DULMO32.DLL
run_failing "without the PC/SC library" "$tmp/empty" "$title: $missing_library" \
  "exit code 1 and the component's message"
mv "$moved" "$library_dir/DULMO32.DLL" && moved=
# dpkg --verify lists what differs (and exits 0 either way).
changed=$(dpkg --verify "$name" 2>&1)
[ -z "$changed" ] || fail "the package's files differ after the library was put back: $changed"

# Remove --------------------------------------------------------------------

if ! apt-get purge -y -qq "$name" >"$tmp/apt.log" 2>&1; then
  cat "$tmp/apt.log"
  fail "apt-get purge"
fi
installed=
if [ -n "$(dpkg -L "$name" 2>/dev/null)" ]; then
  fail "dpkg -L still lists files after the purge"
fi
left=()
while read -r path; do
  [ "$path" = /. ] && continue
  [ -e "$path" ] || [ -L "$path" ] || continue
  # Shared directories (/usr/bin, /usr/share/man/man1, ...) stay; the
  # package's own go.
  [ -d "$path" ] && [ ! -L "$path" ] && [[ $path != *"$name"* ]] && continue
  left+=("$path")
done <"$tmp/files"
if [ ${#left[@]} -eq 0 ]; then
  pass "purged: none of its files and directories is left"
else
  fail "left after the purge: ${left[*]}"
fi
if [ $failures -eq 0 ]; then
  echo "package: passed"
  exit 0
fi
echo "package: $failures check(s) failed"
exit 1
