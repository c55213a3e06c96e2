#!/usr/bin/env bash
# The capture's client library under many threads (the ThreadSanitizer
# build runs it, with the library and the program of ours instrumented):
# a program whose threads connect and send APDUs on contexts of their own,
# while one waits until it is cancelled, captured and then replayed; each
# run prints the same, and ThreadSanitizer reports nothing (a report ends
# the program with 66). Races inside the system's client library, which is
# not instrumented (it fills a buffer of its own for every context), are
# its own: only what instrumented code does is checked. Runs through
# tests/server/pcsc/run_with_stack.sh.
#   capture_threads_test.sh DULMO PCSC_DRIVER
set -u
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}ignore_noninstrumented_modules=1"
dulmo=$1
driver=$2
stack=${DULMO_PCSC_STACK:?run through tests/server/pcsc/run_with_stack.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

"$stack" vicc-start 0
"$driver" wait present "Virtual PCD 00 00" >/dev/null || fail "no card in the reader"
"$dulmo" capture --record "$work/threads.dlr" -- "$driver" threads 8 40 >"$work/captured" 2>&1 ||
  fail "the capture exited with $?"
"$dulmo" replay --fast "$work/threads.dlr" -- "$driver" threads 8 40 >"$work/replayed" 2>&1 ||
  fail "the replay exited with $?"
cat "$work/captured"
diff "$work/captured" "$work/replayed" || fail "the replay differs"
[ "$(grep -c '^thread [0-7]: \(6A 82 \?\)\{40\}$' "$work/captured")" -eq 8 ] ||
  fail "not every thread got its 40 replies"
[ "$(grep -c ' SCardTransmit ' "$work/threads.dlr")" -eq 320 ] || fail "not 320 APDUs captured"
exit "$failed"
