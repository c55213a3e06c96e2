#!/usr/bin/env bash
# The capture's winscard.dll under Wine, in front of Wine's own: dulmo.exe
# captures a Windows program of ours (tests/capture/WinscardDriver.cpp);
# the program prints the same as without the capture, the capture holds
# each call with the result Wine's winscard.dll gave (it fails every call
# it has) and names the functions it passed on, the copy of winscard.dll
# beside the program is gone afterwards, and a replay gives the same
# output again.
#   windows_capture_test.sh DULMO_EXE DRIVER_EXE CAPTURE_DIR WINE_RUN PREFIX
set -u
dulmo=$1
driver=$2
library=$3
shift 3
wine=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
# Wine takes a winscard.dll beside the program before its own only so.
export WINEDLLOVERRIDES="mscoree,mshtml=;winscard=n,b"
export DULMO_CAPTURE_DIR="$library"

cp "$driver" "$work/driver.exe"
cd "$work" || exit 1
"${wine[@]}" ./driver.exe >plain.out 2>&1
cat plain.out
grep -q '^establish: 0x' plain.out || fail "the program did not run"
"${wine[@]}" "$dulmo" capture --record capture.dlr -- driver.exe >captured.out 2>&1
rc=$?
cat captured.out capture.dlr
[ "$rc" -eq 0 ] || fail "dulmo capture exited with $rc"
diff plain.out captured.out || fail "the output differs with the capture"
[ ! -e winscard.dll ] || fail "winscard.dll is still beside the program"
for what in '^system windows$' '^program ".*driver.exe"$' '^library "C:\\\\windows\\\\system32\\\\winscard.dll"$' \
  ' call .* SCardEstablishContext scope=system -> error 0x8010' \
  ' call .* SCardIsValidContext context=0x0 -> error 0x8010' \
  ' call .* SCardListReadersA context=0x0 groups=null size=null -> error 0x8010' \
  ' call .* SCardListReadersW context=0x0 groups="SCard\$DefaultReaders\\0\\0" size=auto -> error 0x8010' \
  ' call .* SCardStatusA card=0x0 size=64 atrsize=36 -> error 0x8010' \
  ' call .* SCardStatusW card=0x0 size=nolength atrsize=nolength -> error 0x8010' \
  ' call .* SCardCancel context=0x0 -> error 0x8010' \
  ' forwarded SCardAccessStartedEvent$' ' forwarded SCardListCardsA$' \
  ' call .* SCardReleaseContext context=0x0 -> error 0x8010'; do
  grep -q -- "$what" capture.dlr || fail "the capture has no line $what"
done

"${wine[@]}" "$dulmo" replay capture.dlr -- driver.exe >replayed.out 2>&1
rc=$?
cat replayed.out
grep -v '^dulmo: warning: .* is not replayed: it went to the system' replayed.out >replayed.program
diff plain.out replayed.program || fail "the replay differs"
grep -q '^dulmo: warning: SCardAccessStartedEvent is not replayed' replayed.out ||
  fail "the replay does not say what it passed on"
[ "$rc" -eq 0 ] || fail "dulmo replay exited with $rc"
exit "$failed"
