#!/usr/bin/env bash
# Runs a program with the virtual PC/SC stack: starts pcscd (vpcd readers),
# runs the program with DULMO_PCSC_STACK naming pcsc_stack.sh, through which
# it starts and stops vicc cards and pcscd itself, and stops every process
# it started when it ends. Exits 77 (ctest: skipped) with the reason when
# the stack cannot start here.
#
# vpcd listens for cards on every interface, so all of it runs in a network
# namespace of its own, where only the loopback interface exists: the
# readers cannot be reached from outside. Clients reach pcscd through its
# socket in /run/pcscd, which the namespace does not hide.
set -u
here=$(cd "$(dirname "$0")" && pwd)
stack="$here/pcsc_stack.sh"

if [ -z "${DULMO_PCSC_NETNS:-}" ]; then
  if ! why=$("$stack" check); then
    echo "SKIPPED: the virtual PC/SC stack cannot run here: $why"
    exit 77
  fi
  for b in unshare ip; do
    command -v "$b" >/dev/null || {
      echo "SKIPPED: $b not installed (Debian: util-linux, iproute2); the stack needs a network namespace of its own"
      exit 77
    }
  done
  if ! why=$(unshare --net true 2>&1); then
    echo "SKIPPED: no network namespace of its own for the stack (unshare --net: $why)"
    exit 77
  fi
  DULMO_PCSC_NETNS=1 exec unshare --net -- "$0" "$@"
fi

if ! why=$(ip link set lo up 2>&1); then
  echo "SKIPPED: the loopback interface of the stack's network namespace does not come up: $why"
  exit 77
fi
export DULMO_PCSC_STATE=$(mktemp -d /tmp/dulmo-pcsc.XXXXXX)
export DULMO_PCSC_STACK="$stack"
cleanup() {
  "$stack" stop-all
  rm -rf "$DULMO_PCSC_STATE"
}
trap cleanup EXIT

if ! why=$("$stack" pcscd-start); then
  echo "SKIPPED: pcscd did not start: $why"
  exit 77
fi
"$@" </dev/null
