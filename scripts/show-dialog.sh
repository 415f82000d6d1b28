#!/usr/bin/env bash
# Shows the main dialog's template through the FLTK view under a virtual display and keeps
# screenshots for a person (or CI's artefacts) to look at: build/screenshots/dialog-pass.png,
# dialog-fail.png, dialog-box.png (a message box asked from another thread) and the small dialogs
# as their templates lay them out (dialog-password.png, dialog-samplerate.png, dialog-about.png).
# Then it runs the real program on a simulated chip, presses Start in its window, waits for PASS
# and keeps build/screenshots/program-pass.png; the script fails when PASS does not come within
# PASS_LIMIT seconds (default 120), and never waits for a window, a screenshot or a program
# without a limit of its own.
# Usage: scripts/show-dialog.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
demo="$build/dialogdemo"
for target in dialogdemo unifold unifoldctl; do
  [ -x "$build/$target" ] || cmake --build "$build" --target "$target" -j "$(nproc)"
done
out="$build/screenshots"
mkdir -p "$out"

if [ -z "${SHOW_DIALOG_INSIDE:-}" ]; then
  # One virtual display for every shot.
  SHOW_DIALOG_INSIDE=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi

pass_limit=${PASS_LIMIT:-120}

# Ends a program of ours: asked first, killed when it does not end within five seconds.
stop() {
  local pid=$1
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 10); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# One screenshot of the demo started with the given arguments, cut to what it shows.
shot() {
  local name=$1
  shift
  "$demo" --close-after 6000 "$@" &
  local pid=$!
  sleep 2
  timeout 20 import -window root "$out/$name.full.png"
  stop "$pid"
  convert "$out/$name.full.png" -trim +repage "$out/$name.png"
  rm -f "$out/$name.full.png"
  echo "$out/$name.png"
}

shot dialog-pass
shot dialog-fail --fail
shot dialog-box --box
shot dialog-password --dialog 3031
shot dialog-samplerate --dialog 3028
shot dialog-about --dialog 100

# The real program in its own folder (Result.txt and the other files lie beside it) with the
# default simulated chip on a clock ten times faster.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/unifold" "$work/"
cat > "$work/machine.json" <<'JSON'
{"windows": {"version": "10.0.19045", "processor": "x64", "admin": true},
 "time_scale": 0.1,
 "devices": [{"vid": "7A4C", "pid": "0001", "rev": "0100", "manufacturer": "Kestrup Audio",
              "product": "USB Audio Codec", "serial": "KA3130000001", "chip": "VKM3130",
              "chip_id": "10B0", "registers": {"C2A8": 8}, "port": 1,
              "memories": [{"kind": "spi", "size": 1048576}]}]}
JSON
"$build/unifoldctl" --machine "$work/machine" create "$work/machine.json" > /dev/null
UNIFOLD_MACHINE="$work/machine" "$work/unifold" &
program=$!
window=$(timeout 30 xdotool search --sync --name "USB Audio FW Update Tool" | head -1 || true)
if [ -z "$window" ]; then
  stop "$program"
  echo "show-dialog: the program showed no window" >&2
  exit 1
fi
sleep 1
# Template 146 in pixels of its 8-point font (7/4 and 15/8 pixels per dialog unit): the middle of
# Start (262,5 67x30) and of the PASS/FAIL field (7,69 322x22).
timeout 10 xdotool mousemove --window "$window" 517 37 click 1 2> /dev/null || true
verdict=""
pixel='%[fx:int(255*p{294,150}.r)],%[fx:int(255*p{294,150}.g)]'
deadline=$((SECONDS + pass_limit))
while [ "$SECONDS" -lt "$deadline" ]; do
  sleep 0.5
  timeout 20 import -window "$window" "$work/window.png" || continue
  verdict=$(convert "$work/window.png" -format "$pixel" info:)
  [ "$verdict" = "0,255" ] && break
done
if [ -f "$work/window.png" ]; then
  cp "$work/window.png" "$out/program-pass.png"
  echo "$out/program-pass.png"
fi
timeout 10 xdotool key --window "$window" Escape 2> /dev/null || true
for _ in $(seq 1 20); do
  kill -0 "$program" 2>/dev/null || break
  sleep 0.5
done
stop "$program"
if [ "$verdict" != "0,255" ]; then
  echo "show-dialog: the program did not show PASS within $pass_limit s after Start" >&2
  exit 1
fi
