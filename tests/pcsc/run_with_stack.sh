#!/usr/bin/env bash
# Runs a program with the virtual PC/SC stack: starts pcscd (vpcd readers),
# runs the program with DULMO_PCSC_STACK naming pcsc_stack.sh, through which
# it starts and stops vicc cards and pcscd itself, and stops every process
# it started when it ends. Exits 77 (ctest: skipped) with the reason when
# the stack cannot start here.
set -u
here=$(cd "$(dirname "$0")" && pwd)
stack="$here/pcsc_stack.sh"
export DULMO_PCSC_STATE=$(mktemp -d /tmp/dulmo-pcsc.XXXXXX)
export DULMO_PCSC_STACK="$stack"
cleanup() {
  "$stack" stop-all
  rm -rf "$DULMO_PCSC_STATE"
}
trap cleanup EXIT

if ! why=$("$stack" check); then
  echo "SKIPPED: the virtual PC/SC stack cannot run here: $why"
  exit 77
fi
if ! why=$("$stack" pcscd-start); then
  echo "SKIPPED: pcscd did not start: $why"
  exit 77
fi
"$@" </dev/null
