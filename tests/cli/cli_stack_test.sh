#!/usr/bin/env bash
# dulmo against the PC/SC library on the virtual-reader stack, as a user
# runs it: the readers are listed, and a script waits for a card that is
# put in while it runs, then selects the MF and expects 90 00. Runs through
# tests/server/pcsc/run_with_stack.sh (which skips with 77 where the stack cannot
# run), under flock /tmp/dulmo-pcsc-stack.lock.
# Then a session is recorded on the stack, played back by the simulated
# server, and the script converted from it passes against both.
#   cli_stack_test.sh DULMO PCSC_LIBRARY_DIR SIMULATED_LIBRARY_DIR
set -u
dulmo=$1
library=$2
simulated=$3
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

# A session with SELECT, READ BINARY, GET CHALLENGE, a card pulled and put
# back, recorded; the cards come and go while dulmo runs. pcscd takes a
# moment to see the card gone.
sleep 2
cat >"$work/session.dls" <<'SCRIPT'
wait CardActive 0 30s
Card,Apdu, 00 A4 00 0C 02 3F 00 -> *
Card,Apdu, 00 B0 00 00 04 -> *
Card,Apdu, 00 84 00 00 08 -> *
wait CardWait 0 30s
wait CardActive 0 30s
Card,Apdu, 00 A4 00 0C 02 3F 00 -> *
SCRIPT
cards() {
  sleep 1
  "$stack" vicc-start 0 || fail "vicc did not start"
  sleep 2
  "$stack" vicc-stop 0
  sleep 1
  "$stack" vicc-start 0 || fail "vicc did not start again"
}
"$dulmo" -L "$library" run "$work/session.dls" --record "$work/field.dlr" >"$work/out" 2>&1 &
pid=$!
cards
wait "$pid" || fail "the recorded session failed: $(cat "$work/out")"
cat "$work/field.dlr"
for what in '^library PC/SC card-server library' '^device 0 Virtual PCD 00 00$' ' card "T=1" 3B' \
  ' command .* Card,Apdu, 00 84 00 00 08 -> ' ' event CardWait 0$'; do
  grep -q "$what" "$work/field.dlr" || fail "the recording has no line $what"
done
"$dulmo" convert "$work/field.dlr" --mask -o "$work/field-conv.dls" || fail "convert"
cat "$work/field-conv.dls"

# The replay: the converted script passes, and the events it brings are
# the recording's, in its order.
DULMO_SIM_SCENARIO="$work/field.dlr" "$dulmo" -L "$simulated" run "$work/field-conv.dls" \
  --record "$work/replay.dlr" >"$work/out" 2>&1 || fail "the script fails on the replay: $(cat "$work/out")"
events() { grep -o ' event .*' "$1"; }
[ "$(events "$work/field.dlr")" = "$(events "$work/replay.dlr")" ] ||
  fail "the replay's events differ: $(diff <(events "$work/field.dlr") <(events "$work/replay.dlr"))"
out=$(DULMO_SIM_SCENARIO="$work/field.dlr" "$dulmo" -L "$simulated" exec Card,Apdu, 00 B0 00 00 99 2>&1)
grep -q 'Not recorded: Card,Apdu, 00 B0 00 00 99' <<<"$out" || fail "an unrecorded request: $out"

# The same script against the stack, the cards coming and going again.
"$stack" vicc-stop 0
sleep 2
"$dulmo" -L "$library" run "$work/field-conv.dls" >"$work/out" 2>&1 &
pid=$!
cards
wait "$pid" || fail "the converted script fails on the stack: $(cat "$work/out")"
exit $failed
