#!/usr/bin/env bash
# Takes docs/package.png: the installed package's menu entry "DULMO Test Tool
# (simulated readers)" started under Xvfb with the openbox window manager,
# from the entry's own Exec line in its Path, after a card insertion and
# System,Info,. Needs the package installed (scripts/package.sh, then
# apt-get install ./build/package/dulmo-test-tool_*.deb); installs xvfb,
# openbox, xdotool, x11-utils and imagemagick when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
dulmo_install_deps xvfb openbox xdotool x11-utils imagemagick
entry=/usr/share/applications/dulmo-test-tool-simulated.desktop
[ -f "$entry" ] || { echo "the package is not installed: $entry is missing" >&2; exit 1; }
key() { sed -n "/^\[Desktop Entry\]/,/^\[/s/^$1=//p" "$entry"; }

display=:78
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
tool=
trap 'kill $tool $wm $xvfb 2>/dev/null || true' EXIT
sleep 1
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1
# The entry's Exec line has no field codes and no quoting.
# shellcheck disable=SC2046
(cd "$(key Path)" && exec $(key Exec)) &
tool=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --name "^DULMO Test Tool V2.04$" | head -n 1)
sleep 1
# Where the window's client area is on the screen.
x=$(xwininfo -id "$wid" | sed -n 's/.*Absolute upper-left X: *//p')
y=$(xwininfo -id "$wid" | sed -n 's/.*Absolute upper-left Y: *//p')
click() { xdotool mousemove $((x + $1)) $((y + $2)) click 1; sleep 0.3; }
click 200 356; xdotool type --delay 20 "Card,Insert,1"; click 472 356; sleep 1
click 200 356; xdotool key ctrl+a; xdotool type --delay 20 "System,Info,"; click 472 356; sleep 1
# The window with the window manager's frame around it.
read -r left right top bottom < <(xprop -id "$wid" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
import -window root -crop "$((591 + left + right))x$((372 + top + bottom))+$((x - left))+$((y - top))" \
  +repage docs/package.png
echo docs/package.png
