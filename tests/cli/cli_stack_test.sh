#!/usr/bin/env bash
# dulmo against the PC/SC library on the virtual-reader stack, as a user
# runs it: the readers are listed, and a script waits for a card that is
# put in while it runs, then selects the MF and expects 90 00. Runs through
# tests/server/pcsc/run_with_stack.sh (which skips with 77 where the stack cannot
# run), under flock /tmp/dulmo-pcsc-stack.lock.
#   cli_stack_test.sh DULMO PCSC_LIBRARY_DIR
set -u
dulmo=$1
library=$2
stack=${DULMO_PCSC_STACK:?run through tests/server/pcsc/run_with_stack.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# The readers pcscd knows, as the device menu lists them.
devices=$("$dulmo" -L "$library" devices 2>&1)
echo "$devices"
grep -q '^  0  Virtual PCD 00 00$' <<<"$devices" || fail "reader 0 not listed"
grep -q '^  1  Virtual PCD 00 01$' <<<"$devices" || fail "reader 1 not listed"

cat >"$work/select.dls" <<'SCRIPT'
# A card goes into reader 0 while this waits.
wait CardActive 0 30s
Card,Apdu, 00 A4 00 0C 02 3F 00 -> 90 00
Card,Apdu, 00 84 00 00 08 -> XX XX XX XX XX XX XX XX 90 00 | 6D 00 | 6E 00
SCRIPT
"$dulmo" -L "$library" run "$work/select.dls" --junit "$work/report.xml" >"$work/out" 2>&1 &
pid=$!
sleep 1
"$stack" vicc-start 0 || fail "vicc did not start"
wait "$pid"
rc=$?
cat "$work/out"
[ "$rc" -eq 0 ] || fail "dulmo run exited with $rc"
grep -q '^PASS .*select.dls:2  wait CardActive 0 30s$' "$work/out" || fail "no card seen"
grep -q '^PASS .*select.dls:3  Card,Apdu, 00 A4 00 0C 02 3F 00$' "$work/out" || fail "SELECT"
grep -q '^3 steps: 3 passed, 0 failed' "$work/out" || fail "summary"
grep -q 'tests="3" failures="0"' "$work/report.xml" || fail "JUnit report"

# A failed step says what the status word means, on screen and in JUnit.
cat >"$work/fail.dls" <<'SCRIPT'
Card,Apdu, 00 A4 00 0C 02 3F 00 -> 6A 82
SCRIPT
"$dulmo" -L "$library" run "$work/fail.dls" --junit "$work/fail.xml" >"$work/out" 2>&1
rc=$?
cat "$work/out"
[ "$rc" -eq 1 ] || fail "the failing step exited with $rc"
meaning='got \[90 00\], expected 6A 82; SW 90 00: normal processing'
grep -q "^FAIL .*fail.dls:1  Card,Apdu, 00 A4 00 0C 02 3F 00: $meaning\$" "$work/out" ||
  fail "no explanation on screen"
grep -q "message=\"$meaning\"" "$work/fail.xml" || fail "no explanation in the JUnit report"

# The library tells the exchanges of Card,ApduAuto, (exec -v).
out=$("$dulmo" -L "$library" exec -v Card,ApduAuto, 00 A4 00 0C 02 3F 00 2>&1)
echo "$out"
grep -q '^> 00 A4 00 0C 02 3F 00$' <<<"$out" || fail "exec -v shows no command sent"
grep -q '^SW 90 00: normal processing$' <<<"$out" || fail "exec shows no status word"

# A card that does not answer: the step ends at its limit with exit 1 and a
# report, without waiting for the card; then the card is let go.
cat >"$work/hang.dls" <<'SCRIPT'
Card,Apdu, 80 EE 00 00 -> 90 00
Card,Apdu, 00 A4 00 0C 02 3F 00 -> 90 00
SCRIPT
start=$(date +%s)
"$dulmo" -L "$library" run "$work/hang.dls" --step-timeout 2s --junit "$work/hang.xml" >"$work/out" 2>&1
rc=$?
took=$(($(date +%s) - start))
cat "$work/out"
[ "$rc" -eq 1 ] || fail "the hung step exited with $rc"
[ "$took" -lt 20 ] || fail "dulmo waited for the card ($took s)"
grep -q '80 EE 00 00: no answer from the card within 2 s' "$work/out" || fail "no verdict"
grep -q 'no answer from the card within 2 s' "$work/hang.xml" || fail "no report of the hung step"
[ -e "$DULMO_PCSC_STATE/vicc0/held" ] || fail "the card was not holding the APDU"
touch "$DULMO_PCSC_STATE/vicc0/release"
for i in $(seq 100); do [ -e "$DULMO_PCSC_STATE/vicc0/held" ] || break; sleep 0.05; done

# With the card gone, the same SELECT fails with the library's error text.
"$stack" vicc-stop 0
out=$("$dulmo" -L "$library" exec Card,Apdu, 00 A4 00 0C 02 3F 00 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 1 ] || fail "exec without a card exited with $rc"
exit $failed
