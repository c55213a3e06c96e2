#!/usr/bin/env bash
# dulmo run while a library floods the host with notifications from four
# threads, faster than one thread can deliver them: the steps still run
# one after the other while the flood goes on (each pump delivers what
# waited when it began, and the flood waits for room), and the last step
# stops the flood and finds it still under way. The Linux program and the
# Windows one (under wine64) alike.
#   storm_steps.sh STEPS DULMO HOSTILE_LIBRARY_DIR [RUNNER...]
set -u
steps=$1
dulmo=$(realpath "$2")
library=$(realpath "$3")
shift 3
runner=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# Five million from each thread: far more than the steps ever take in.
cat >storm.dls <<SCRIPT
Hostile,Storm,5000000,4
repeat $steps
  Hostile,Silent, -> *
end
Hostile,Calm, -> "stopped"
SCRIPT
all=$((steps + 2))
timeout -s KILL 240 "${runner[@]}" "$dulmo" -L "$library" run storm.dls >out 2>err
code=$?
status=0
fail() {
  echo "FAILED: $*"
  status=1
}
if [ "$code" = 137 ]; then
  fail "dulmo did not end within 240 s"
elif [ "$code" != 0 ]; then
  fail "dulmo exited with $code"
fi
passes=$(grep -c '^PASS ' out)
[ "$passes" = $all ] || fail "$passes steps passed, not $all"
grep -qE "^$all steps: $all passed, 0 failed, in " out || fail "no summary of $all passing steps"
[ ! -s err ] || fail "dulmo wrote to standard error"
if [ $status = 0 ]; then
  echo "$all steps ran during the storm"
else
  echo "--- out (last lines)"
  tail -n 5 out
  echo "--- err"
  cat err
fi
exit $status
