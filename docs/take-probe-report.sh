#!/usr/bin/env bash
# Prints the report of dulmo probe that README.md ("Know your reader") and
# docs/dulmo.1 show: the test reader driver declaring docs/probe-reader.conf
# on the private PC/SC stack, probed with an extended APDU of 300 data
# bytes. Needs root and the stack's packages (see
# tests/server/pcsc/pcsc_stack.sh check); builds dulmo, the PC/SC library
# and the driver of the default preset first.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j4 --target dulmo pcsclib dulmo_test_reader >/dev/null
export DULMO_TEST_READER=$PWD/build/default/testreader/libifddulmotest.so
export DULMO_DOCS_DIR=$PWD/docs DULMO_BIN=$PWD/build/default
exec tests/server/pcsc/run_with_stack.sh bash -c '
  set -euo pipefail
  "$DULMO_PCSC_STACK" testreader "Dulmo Test Reader" "$DULMO_DOCS_DIR/probe-reader.conf"
  "$DULMO_PCSC_STACK" pcscd-stop
  "$DULMO_PCSC_STACK" pcscd-start
  sleep 2
  dulmo() { "$DULMO_BIN/bin/dulmo" -L "$DULMO_BIN/pcsc" "$@"; }
  device=$(dulmo devices | sed -n "s/^[ *] \([0-9]*\)  Dulmo Test Reader 00 00$/\1/p")
  [ -n "$device" ] || { echo "the test reader is not listed" >&2; exit 1; }
  echo "\$ dulmo probe --device $device --extended-apdu \"00 D6 00 00 00 01 2C 5A ...\""
  dulmo probe --device "$device" --extended-apdu "00 D6 00 00 00 01 2C$(printf " 5A%.0s" $(seq 300))"
'
