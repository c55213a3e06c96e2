#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test, then
# the Debian package's test (tests/package/package_test.sh: it builds the
# package, installs, uses and purges it; skipped when not root).
# The Windows builds run their tests under Wine (win64 under wine64, win32
# under Debian's 32-bit Wine, wine32:i386, which scripts/deps.sh installs),
# their files are checked by reading them (scripts/check-windows-files.sh,
# one test per build), and each is packed as a zip by scripts/windows.sh,
# whose content is checked and whose programs are started from it.
# Ends with one summary line: "Tests: N passed, N failed, N skipped".
# DULMO_PRESETS chooses the builds (default: "default asan tsan win64
# win32"; tsan builds and runs only the tests with threads);
# DULMO_FUZZ_SECONDS how long each fuzzer runs (default 30, 0 skips them);
# DULMO_PACKAGE_TEST=0 leaves the package's test out.
# A build takes up to 3 GB (a Windows build with its Wine prefix); when less
# than DULMO_MIN_FREE_MB (default 4096) is free before the next step, the
# builds whose tests have run are removed first, and the log says so.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
dulmo_install_deps || exit 1

presets=${DULMO_PRESETS:-"default asan tsan win64 win32"}
jobs=$(nproc)
passed=0
failed=0
skipped=0
status=0
finished=()
mkdir -p build
free_mb() { df -Pk build | awk 'NR == 2 { print int($4 / 1024) }'; }
# make_room: removes the finished builds while less than the minimum is free.
make_room() {
  local dir
  for dir in "${finished[@]}"; do
    [ "$(free_mb)" -ge "${DULMO_MIN_FREE_MB:-4096}" ] && break
    [ -d "$dir" ] || continue
    echo "=== disk: $(free_mb) MB free; removing $dir, whose tests have run"
    rm -rf "$dir"
  done
}
echo "=== disk: $(free_mb) MB free in build/"
# check_windows_files DIR PROCESSOR: one test, counted in the summary.
check_windows_files() {
  echo "=== $1: Windows files"
  if scripts/check-windows-files.sh "$1" "$2"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    status=1
  fi
}
# zip_runs PRESET DIR TEXT ARG...: ARG... (a program of the unpacked zip
# and its arguments), started in DIR under Wine without any search path,
# ends with 0 and prints TEXT.
zip_runs() {
  local preset=$1 dir=$2 text=$3 out
  shift 3
  out=$(cd "$dir" && "$OLDPWD/scripts/wine-run.sh" "$OLDPWD/build/$preset/wine" "$@" 2>&1)
  local code=$?
  echo "$* (exit $code):"
  echo "$out"
  [ $code = 0 ] && [[ $out == *"$text"* ]]
}
# windows_zip PRESET: its zip made by scripts/windows.sh (which checks what
# it holds), unpacked, and both of its dulmo.exe started from another
# directory: the copy in simulated\ loads the simulated server beside it,
# the one at the top the one -L names, each with the runtime DLLs that the
# zip holds; the help names the manual beside it. One test.
windows_zip() {
  echo "=== $1: zip"
  local ok=1 unpacked
  DULMO_WINDOWS_PRESETS=$1 scripts/windows.sh || ok=0
  if [ $ok = 1 ]; then
    unpacked=$(mktemp -d)
    python3 -m zipfile -e build/windows/dulmo-test-tool-*-"$1".zip "$unpacked" &&
      zip_runs "$1" "$unpacked/pcsc" "Reader 0 on COM1" ../simulated/dulmo.exe devices &&
      zip_runs "$1" "$unpacked/pcsc" "Reader 0 on COM1" ../dulmo.exe -L ../simulated devices &&
      zip_runs "$1" "$unpacked" "See dulmo.txt" ./dulmo.exe --help || ok=0
    rm -rf "$unpacked"
  fi
  if [ $ok = 1 ]; then
    passed=$((passed + 1))
  else
    echo "=== $1: zip FAILED"
    failed=$((failed + 1))
    status=1
  fi
}
for preset in $presets; do
  make_room
  echo "=== $preset: configure and build"
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset" -j"$jobs"; then
    echo "=== $preset: build failed"
    failed=$((failed + 1))
    status=1
    finished+=("build/$preset")
    continue
  fi
  case $preset in
  win32)
    check_windows_files build/win32 i386
    windows_zip win32
    ;;
  win64)
    check_windows_files build/win64 x86-64
    windows_zip win64
    ;;
  esac
  echo "=== $preset: tests"
  log=$(mktemp)
  ctest --preset "$preset" -j"$jobs" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.*tests passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    # ctest counts a skipped test among the passed ones.
    skip=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$log")
    passed=$((passed + total - bad - skip))
    failed=$((failed + bad))
    skipped=$((skipped + skip))
  else
    status=1
  fi
  rm -f "$log"
  finished+=("build/$preset")
  echo "=== $preset: done, ${SECONDS} s since the start"
done
make_room
if [ "${DULMO_PACKAGE_TEST:-1}" != 0 ]; then
  echo "=== package: build, install, use and purge the Debian package"
  tests/package/package_test.sh
  case $? in
  0) passed=$((passed + 1)) ;;
  77) skipped=$((skipped + 1)) ;;
  *)
    failed=$((failed + 1))
    status=1
    ;;
  esac
fi
fuzz_seconds=${DULMO_FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" -gt 0 ]; then
  echo "=== fuzz: ${fuzz_seconds}s per target"
  log=$(mktemp)
  scripts/fuzz.sh "$fuzz_seconds" 2>&1 | tee "$log"
  fuzz_status=${PIPESTATUS[0]}
  passed=$((passed + $(grep -c '^fuzz: .* ok,' "$log")))
  bad=$(grep -c '^fuzz: .* FAILED' "$log")
  if [ "$fuzz_status" -ne 0 ]; then
    status=1
    [ "$bad" -eq 0 ] && bad=1 # the fuzzers did not even build
  fi
  failed=$((failed + bad))
  rm -f "$log"
fi
echo "=== all done in ${SECONDS} s"
echo "Tests: $passed passed, $failed failed, $skipped skipped"
exit $status
