#!/usr/bin/env bash
# Where the window opens under a real window manager, which frames it only
# after it is mapped: on a virtual 1920x1080 display with openbox, at single
# and double scale, the frame must be on the screen and as designed or
# moved onto it (tst_form1's windowOpensOnTheScreen).
# Usage: tst_windowframe.sh <tst_form1>
set -uo pipefail
tst_form1=$1
for tool in Xvfb openbox; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (packages xvfb, openbox)"; exit 77; }
done
work=$(mktemp -d)
xvfb=
wm=
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# A display number nobody uses, as the server picks it.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
HOME=$work openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
# Framing starts once the window manager owns the screen.
for _ in $(seq 100); do
    grep -q . "$work/openbox.log" 2>/dev/null && break
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break
    sleep 0.05
done
sleep 0.5
failed=0
for scale in 1 2; do
    echo "== scale $scale"
    env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$tst_form1" windowOpensOnTheScreen || failed=1
done
exit $failed
