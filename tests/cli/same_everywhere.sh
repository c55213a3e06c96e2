#!/usr/bin/env bash
# dulmo as a user runs it, against the simulated server: the devices, exec
# (hex, text, from a pipe, a command the server does not know), a script
# with expectations and its JUnit report, a script named by its path from
# the root (on Windows too a file, not an option), watch with a scenario's timed
# insert, a library that lets exceptions out (THROWING_DIR: the call-log
# library of the tests), and a library directory that is not there. Each
# command's output, errors and exit code go to one transcript, with the
# clock times and durations masked, which must equal the expected one: the
# Linux program and the Windows ones (under Wine) are held to the same file.
#   same_everywhere.sh EXPECTED DULMO LIBRARY_DIR THROWING_DIR [RUNNER...]
set -u
expected=$(realpath -m "$1")
dulmo=$(realpath "$2")
library=$(realpath "$3")
throwing=$(realpath "$4")
shift 4
runner=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# Times of day, durations and dates say nothing about the behaviour. A
# duration's unit follows its size (a fast step takes "0.481 µs"), so every
# unit below the second reads "N ms". The work directory reads WORK.
mask() {
  sed -E -e "s|$work|WORK|g" -e 's/[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}/HH:MM:SS.mmm/g' \
    -e 's/[0-9]+\.[0-9]+ (ns|µs|ms)\b/N ms/g' -e 's/[0-9]+\.[0-9]+ s\b/N s/g' \
    -e 's/(time|timestamp)="[^"]*"/\1="T"/g'
}

# step TITLE [ENV=VALUE...] -- ARG...: one run of dulmo into the transcript.
step() {
  local title=$1
  shift
  local env=()
  while [ "$1" != -- ]; do
    env+=("$1")
    shift
  done
  shift
  echo "=== $title"
  env "${env[@]}" "${runner[@]}" "$dulmo" "$@" <"${input:-/dev/null}" >out 2>err
  echo "exit $?"
  echo "--- out"
  mask <out
  echo "--- err"
  mask <err
}

cat >checks.dls <<'SCRIPT'
# Expectations that hold, one that does not, a command the server refuses.
Card,Echo, 01 02 -> 01 02
Card,Echo, 03 -> 04
Test,Sleep,10
Card,Echo, 41 42 -> 41 XX
SCRIPT
printf 'Card,Echo, 01 -> 01\n' >rooted.dls
printf 'device 1 A\ndevice 2 B\nat 300 insert 1\n' >scenario.txt
printf 'Card,Echo, 0A 0B' >request.hex
printf '\x01\x02hello' >request.bin

{
  step devices -- -L "$library" devices
  step "devices as JSON" -- -L "$library" --json devices
  step "exec hex" -- -L "$library" exec Card,Echo, 01 02 03 04 05 06 07 08 09
  step "exec text, reply as text" -- -L "$library" exec Card,Echo, -t "a\"b" -o text
  input=request.bin step "exec from a pipe, reply raw" -- -L "$library" exec Card,Echo, -i - -o raw
  step "exec of a command the server does not know" -- -L "$library" exec Card,Nothing,
  step "run with expectations" -- -L "$library" run checks.dls --junit report.xml
  echo "--- report.xml"
  mask <report.xml
  step "run a script named from the root" -- -L "$library" run "$work/rooted.dls"
  step "watch a timed insert" DULMO_SIM_SCENARIO=scenario.txt -- \
    -L "$library" watch --until CardActive,1 --for 20
  step "a library that raises" -- -L "$throwing" exec Test,Throw,
  step "a library that raises what is no exception" -- -L "$throwing" exec Test,ThrowOther,
  step "a library directory that is not there" -- -L not-here devices
  step "a script that is not there" -- -L "$library" run missing.dls
} >transcript

if diff -u "$expected" transcript; then
  echo "same as $expected"
else
  echo "FAILED: the transcript differs from $expected"
  exit 1
fi
