#!/usr/bin/env bash
# Takes docs/screenshot.png: the tool under Xvfb against the simulated
# server, after a card insertion and an echo shown in hex. Needs xvfb,
# xdotool and imagemagick, and a build in build/default.
set -euo pipefail
cd "$(dirname "$0")/.."
display=:77
Xvfb "$display" -screen 0 800x600x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $tool $xvfb 2>/dev/null || true' EXIT
sleep 1
export DISPLAY=$display
(cd build/default/simserver && exec ../bin/Dulmot32) &
tool=$!
sleep 2
wid=$(xdotool search --name "DULMO Test Tool" | head -n 1)
read -r x y < <(xdotool getwindowgeometry "$wid" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
click() { xdotool mousemove $((x + $1)) $((y + $2)) click 1; sleep 0.3; }
click 200 356; xdotool type --delay 20 "Card,Insert,1"; click 472 356; sleep 1
click 200 356; xdotool key ctrl+a; xdotool type --delay 20 "Card,Echo,"
click 300 60; xdotool type --delay 20 "Hello, card reader!"
click 380 158; click 472 356; sleep 1
click 60 48; click 200 356; xdotool key End; xdotool type --delay 20 "Info,"; sleep 0.5
import -window root -crop "591x372+$x+$y" +repage docs/screenshot.png
