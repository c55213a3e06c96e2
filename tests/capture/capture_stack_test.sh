#!/usr/bin/env bash
# dulmo capture and dulmo replay with the programs users run, on the
# virtual PC/SC stack (through tests/server/pcsc/run_with_stack.sh, which
# skips with 77 where the stack cannot run):
#   - scriptor, pcsc_scan -r, opensc-tool --atr and --send-apdu, a pyscard
#     program of a dozen APDUs with the card taken out and put back, and
#     our own program (a session, hostile calls, threads): the output with
#     the capture equals the output without (GET CHALLENGE's random bytes
#     aside);
#   - with pcscd stopped, each replayed gives the output of its captured
#     run exactly; an edited program that sends one APDU more gets the
#     not-recorded error;
#   - a capture converted to a script passes against the simulated
#     server's replay of it and against the reader.
#   capture_stack_test.sh DULMO PCSC_DRIVER PYSCARD_SCRIPT PCSC_LIBRARY_DIR SIMULATED_LIBRARY_DIR
set -u
dulmo=$1
driver=$2
pyscard=$3
library=$4
simulated=$5
stack=${DULMO_PCSC_STACK:?run through tests/server/pcsc/run_with_stack.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
reader="Virtual PCD 00 00"
export PYTHONDONTWRITEBYTECODE=1

# The random bytes of GET CHALLENGE as XX: 8 bytes and 90 00, or (as
# opensc-tool shows them) 8 bytes and the same as text.
masked() { sed -E -e 's/([0-9A-F]{2}[ :]?){8}90 ?00/XX 90 00/g' -e 's/^([0-9A-F]{2} ){8}.*/XX/' "$1"; }

# Waits (30 s at most) until file holds text.
wait_for() {
  local i
  for i in $(seq 300); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no '$2' in $1"
  return 1
}

# The pyscard program; the card is taken out and put back when it waits.
# pyscard_run OUT [dulmo capture --record FILE --] [ARGS]
pyscard_run() {
  local out=$1
  shift
  "$@" >"$out" 2>&1 &
  local pid=$!
  wait_for "$out" "waiting for the card to be taken out" && "$stack" vicc-stop 0
  wait_for "$out" "waiting for the card to be put in" && sleep 0.5 && "$stack" vicc-start 0
  wait "$pid"
}

"$stack" vicc-start 0
"$driver" wait present "$reader" >/dev/null || fail "no card in the reader"

cat >"$work/script.txt" <<'SCRIPT'
# scriptor's own format
00 A4 00 0C 02 3F 00
00 B0 00 00 04
00 84 00 00 08
00 20 00 80 04 31 32 33 34
SCRIPT
sed '$a 00 B0 00 10 02' "$work/script.txt" >"$work/one-more.txt"

# name command...: the program's run without the capture and with it.
declare -A commands
live() {
  local name=$1
  shift
  commands[$name]=$(printf '%q ' "$@")
  "$@" >"$work/$name.plain" 2>&1
  local plain=$?
  "$dulmo" capture --record "$work/$name.dlr" -- "$@" >"$work/$name.captured" 2>&1
  local captured=$?
  [ "$plain" -eq "$captured" ] || fail "$name exits with $captured captured, $plain without"
  diff <(masked "$work/$name.plain") <(masked "$work/$name.captured") ||
    fail "$name: the output differs with the capture"
  grep -q ' call .* SCardEstablishContext ' "$work/$name.dlr" || fail "$name: nothing captured"
}

start=$(date +%s)
live scriptor scriptor -r "$reader" "$work/script.txt"
live scan pcsc_scan -r
live atr opensc-tool --atr
live apdu opensc-tool -r 0 --send-apdu 00A4000C023F00 --send-apdu 0084000008
live session "$driver" session 00A4000C023F00 0084000008 00B0000004
live hostile "$driver" hostile
live threads "$driver" threads 4 10
pyscard_run "$work/pyscard.plain" /usr/bin/python3 "$pyscard"
pyscard_run "$work/pyscard.captured" "$dulmo" capture --record "$work/pyscard.dlr" -- \
  /usr/bin/python3 "$pyscard"
diff <(masked "$work/pyscard.plain") <(masked "$work/pyscard.captured") ||
  fail "pyscard: the output differs with the capture"
for name in scriptor scan atr apdu session hostile threads pyscard; do
  echo "--- $name"
  cat "$work/$name.captured"
done
echo "--- the pyscard program's capture"
cat "$work/pyscard.dlr"
[ "$(grep -c '^> ' "$work/pyscard.captured")" -eq 12 ] || fail "pyscard: not 12 APDUs"
for what in ' SCardTransmit card=.* send=00 84 00 00 08 .* -> ok length=10 recv=' \
  ' SCardGetStatusChange .* -> ok event=CHANGED|EMPTY' ' SCardGetStatusChange .* -> ok event=CHANGED|PRESENT' \
  ' SCardConnect context=.* reader="Virtual PCD 00 00" share=shared protocols=T0|T1 -> ok card='; do
  grep -qE -- "$what" "$work/pyscard.dlr" || fail "the pyscard capture has no line $what"
done
echo "live runs: $(($(date +%s) - start)) s"

# No PC/SC service from here on: the replays answer alone.
"$stack" pcscd-stop
"$stack" vicc-stop 0
! pidof pcscd >/dev/null || fail "pcscd still runs"
start=$(date +%s)
for name in scriptor scan atr apdu session hostile threads; do
  eval "\"\$dulmo\" replay \"\$work/\$name.dlr\" -- ${commands[$name]}" >"$work/$name.replayed" 2>&1
  diff "$work/$name.captured" "$work/$name.replayed" || fail "$name: the replay differs"
done
"$dulmo" replay "$work/pyscard.dlr" -- /usr/bin/python3 "$pyscard" >"$work/pyscard.replayed" 2>&1
diff "$work/pyscard.captured" "$work/pyscard.replayed" || fail "pyscard: the replay differs"
echo "replays: $(($(date +%s) - start)) s"

# One APDU more than was recorded.
"$dulmo" replay --fast "$work/scriptor.dlr" -- scriptor -r "$reader" "$work/one-more.txt" \
  >"$work/out" 2>&1
rc=$?
cat "$work/out"
[ "$rc" -ne 0 ] || fail "scriptor with one APDU more exits with 0"
grep -q '^dulmo replay: Not recorded: SCardTransmit card=0x[0-9A-F]* pci=T1 send=00 B0 00 10 02 ' \
  "$work/out" || fail "scriptor: no not-recorded error"
"$dulmo" replay --fast "$work/pyscard.dlr" -- /usr/bin/python3 "$pyscard" --one-more \
  >"$work/out" 2>&1
rc=$?
cat "$work/out"
[ "$rc" -ne 0 ] || fail "the pyscard program with one APDU more exits with 0"
grep -q '^dulmo replay: Not recorded: SCardTransmit card=0x[0-9A-F]* pci=T1 send=00 B0 00 10 02 ' \
  "$work/out" || fail "pyscard: no not-recorded error"
grep -q 'SCARD_F_INTERNAL_ERROR (0x80100001)' "$work/out" ||
  fail "pyscard: the APDU not recorded does not fail with SCARD_F_INTERNAL_ERROR"

# The captures as scripts: against the simulated server's replay of them,
# then against the reader.
for name in scriptor pyscard; do
  "$dulmo" convert "$work/$name.dlr" --mask -o "$work/$name.dls" || fail "convert $name"
  cat "$work/$name.dls"
  DULMO_SIM_SCENARIO="$work/$name.dlr" "$dulmo" -L "$simulated" run "$work/$name.dls" \
    >"$work/out" 2>&1 || fail "$name's script against the replay: $(cat "$work/out")"
  cat "$work/out"
done
grep -q '^wait CardWait 0 ' "$work/pyscard.dls" || fail "the pyscard script does not wait for the card"
"$stack" pcscd-start || fail "pcscd did not start again"
"$stack" vicc-start 0
"$driver" wait present "$reader" >/dev/null || fail "no card in the reader"
"$dulmo" -L "$library" run "$work/scriptor.dls" >"$work/out" 2>&1 ||
  fail "scriptor's script against the reader: $(cat "$work/out")"
cat "$work/out"
grep -q '^4 steps: 4 passed, 0 failed' "$work/out" || fail "not 4 steps against the reader"

[ "$failed" -eq 0 ] && echo "capture_stack_test: all passed"
exit "$failed"
