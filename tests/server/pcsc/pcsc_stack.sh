#!/usr/bin/env bash
# Starts and stops the virtual PC/SC stack the pcsc tests and the benchmark
# use: pcscd in the foreground with the two vpcd readers ("Virtual PCD 00 00"
# on TCP port 35963, "Virtual PCD 00 01" on 35964) and vicc cards. vpcd
# listens on every interface of its network namespace: run_with_stack.sh
# gives the stack a namespace of its own. Every process is started and
# stopped by its PID, kept in $DULMO_PCSC_STATE.
#
#   pcsc_stack.sh check               exit 0 when the stack can run here, else
#                                     print why and exit 1
#   pcsc_stack.sh pcscd-start [NAME]  readers named "NAME 00 00" and "NAME 00 01"
#                                     (default: Virtual PCD)
#   pcsc_stack.sh pcscd-stop
#   pcsc_stack.sh vicc-start N|vicc-stop N   card in reader N (0 or 1); the
#                                     card logs its APDUs to
#                                     $DULMO_PCSC_STATE/viccN/apdus.log and
#                                     holds the APDU 80 EE 00 00 (see
#                                     vicc/vicc_instrumented.py)
#   pcsc_stack.sh testreader NAME FILE  one more reader at the next pcscd-start:
#                                     the test reader driver ($DULMO_TEST_READER,
#                                     tests/server/pcsc/testreader), declaring what
#                                     FILE says; pcscd calls it "NAME 0N 00"
#   pcsc_stack.sh testreaders-clear   none of those at the next pcscd-start
#   pcsc_stack.sh stop-all
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != check ]; then
  state=${DULMO_PCSC_STATE:?DULMO_PCSC_STATE names the directory for PIDs and logs}
  mkdir -p "$state"
fi
vicc_path=/usr/lib/python3/site-packages/virtualsmartcard
export PYTHONDONTWRITEBYTECODE=1 # no __pycache__ in the source tree

alive() { # a PID whose process exists and is no zombie
  local s
  [ -r "/proc/$1/stat" ] || return 1
  s=$(sed -E 's/^[0-9]+ \(.*\) (.).*/\1/' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$s" ] && [ "$s" != Z ] && [ "$s" != X ]
}

stop_pid() { # stop_pid FILE: TERM, then KILL after 5 s
  local f=$1 pid i
  [ -f "$f" ] || return 0
  pid=$(cat "$f")
  rm -f "$f"
  alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null
  for i in $(seq 100); do alive "$pid" || return 0; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null
  for i in $(seq 40); do alive "$pid" || return 0; sleep 0.05; done
}

case ${1:-} in
check)
  [ "$(id -u)" -eq 0 ] || { echo "not root: pcscd must be started as root"; exit 1; }
  for b in pcscd /usr/bin/python3 /usr/bin/vicc; do
    command -v "$b" >/dev/null || { echo "$b not installed (Debian: pcscd vsmartcard-vpcd vsmartcard-vpicc python3-virtualsmartcard python3-pycryptodome)"; exit 1; }
  done
  [ -e /usr/lib/pcsc/drivers/serial/libifdvpcd.so ] || { echo "vpcd driver missing (Debian: vsmartcard-vpcd)"; exit 1; }
  if pidof pcscd >/dev/null 2>&1; then
    echo "another pcscd is running (PID $(pidof pcscd)); the tests need their own"; exit 1
  fi
  PYTHONPATH="$here/vicc:$vicc_path" /usr/bin/python3 -c 'import virtualsmartcard.VirtualSmartcard' 2>/dev/null ||
    { echo "vicc's Python modules do not load (python3-virtualsmartcard, python3-pycryptodome)"; exit 1; }
  exit 0 ;;
pcscd-start)
  # The readers come from a configuration of our own, not /etc/reader.conf.d.
  mkdir -p "$state/reader.conf.d"
  cat >"$state/reader.conf.d/vpcd" <<CONF
FRIENDLYNAME "${2:-Virtual PCD}"
DEVICENAME   /dev/null:0x8C7B
LIBPATH      /usr/lib/pcsc/drivers/serial/libifdvpcd.so
CHANNELID    0x8C7B
CONF
  # A socket left by a pcscd that was killed would look like a running one.
  pidof pcscd >/dev/null 2>&1 || rm -f /run/pcscd/pcscd.comm
  pcscd --foreground --config "$state/reader.conf.d" >"$state/pcscd.log" 2>&1 </dev/null &
  echo $! >"$state/pcscd.pid"
  for i in $(seq 100); do
    [ -S /run/pcscd/pcscd.comm ] && exit 0
    alive "$(cat "$state/pcscd.pid")" || break
    sleep 0.05
  done
  echo "pcscd did not start:"; cat "$state/pcscd.log"; exit 1 ;;
pcscd-stop)
  stop_pid "$state/pcscd.pid" ;;
vicc-start)
  n=${2:?reader number}
  mkdir -p "$state/vicc$n"
  rm -f "$state/vicc$n/held" "$state/vicc$n/release"
  DULMO_VICC_DIR="$state/vicc$n" PYTHONPATH="$here/vicc:$vicc_path" \
    /usr/bin/python3 "$here/vicc/vicc_instrumented.py" \
    -t iso7816 -H localhost -P $((35963 + n)) >"$state/vicc$n.log" 2>&1 </dev/null &
  echo $! >"$state/vicc$n.pid" ;;
vicc-stop)
  stop_pid "$state/vicc${2:?reader number}.pid" ;;
testreader)
  driver=${DULMO_TEST_READER:?DULMO_TEST_READER names the test reader driver}
  name=${2:?reader name}
  file=${3:?declaration file}
  mkdir -p "$state/reader.conf.d"
  n=$(find "$state/reader.conf.d" -name 'testreader-*' | wc -l)
  # pcscd gives every reader of one driver file the same Lun: each test
  # reader loads a copy of its own.
  cp "$driver" "$state/testreader-$n.so"
  cat >"$state/reader.conf.d/testreader-$n" <<CONF
FRIENDLYNAME "$name"
DEVICENAME   $file
LIBPATH      $state/testreader-$n.so
CONF
  ;;
testreaders-clear)
  rm -f "$state"/reader.conf.d/testreader-* "$state"/testreader-*.so ;;
stop-all)
  stop_pid "$state/vicc0.pid"
  stop_pid "$state/vicc1.pid"
  stop_pid "$state/pcscd.pid" ;;
*)
  echo "usage: $0 check|pcscd-start [NAME]|pcscd-stop|vicc-start N|vicc-stop N|testreader NAME FILE|testreaders-clear|stop-all" >&2
  exit 2 ;;
esac
