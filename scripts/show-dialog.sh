#!/usr/bin/env bash
# Shows the main dialog's template through the FLTK view under a virtual display and keeps
# screenshots for a person (or CI's artefacts) to look at: build/screenshots/dialog-pass.png,
# dialog-fail.png, dialog-box.png (a message box asked from another thread) and the small dialogs
# as their templates lay them out (dialog-password.png, dialog-samplerate.png, dialog-about.png).
# Usage: scripts/show-dialog.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
demo="$build/dialogdemo"
[ -x "$demo" ] || cmake --build "$build" --target dialogdemo -j "$(nproc)"
out="$build/screenshots"
mkdir -p "$out"

if [ -z "${SHOW_DIALOG_INSIDE:-}" ]; then
  # One virtual display for every shot.
  SHOW_DIALOG_INSIDE=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi

# One screenshot of the demo started with the given arguments, cut to what it shows.
shot() {
  local name=$1
  shift
  "$demo" --close-after 6000 "$@" &
  local pid=$!
  sleep 2
  import -window root "$out/$name.full.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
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
