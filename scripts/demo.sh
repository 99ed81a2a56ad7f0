#!/usr/bin/env bash
# The main job: the camera simulator on loopback and the host showing its live page with the
# Viewlink control. On a desktop (DISPLAY or WAYLAND_DISPLAY set) the host opens a window; on a
# machine without a display it runs headless for a while and writes snapshots to build/demo/.
#   demo.sh [--headless] [--seconds N] [--resolution WxH]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

headless=0
seconds=15
resolution=640x480
while [ $# -gt 0 ]; do
  case $1 in
    --headless) headless=1 ;;
    --seconds) seconds=$2; shift ;;
    --resolution) resolution=$2; shift ;;
    *) echo "demo.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then headless=1; fi
# Headless there is nobody to hear the alarm: the sound goes to SDL's silent driver.
if [ $headless = 1 ]; then export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}; fi

# Only the programs the demo runs (those this tree defines).
bash scripts/build.sh release help >/dev/null
wanted=()
for t in camsim camhost viewlink earlink flowlink camtool platform_demo; do
  cmake --build build/release --target help | grep -q "^$t:" && wanted+=("$t")
done
bash scripts/build.sh release "${wanted[@]}" >/dev/null
bin=build/release/bin
out=build/demo
mkdir -p "$out"

if [ ! -x "$bin/camhost" ] || [ ! -e build/release/lib/viewlink.so ]; then
  # Until the host and the control are there: the platform layer's own demo window.
  if [ $headless = 1 ]; then
    "$bin/platform_demo" --headless --png "$out/platform.png"
    echo "demo: wrote $out/platform.png"
  else
    "$bin/platform_demo"
  fi
  exit 0
fi

# A private settings folder, so the demo registers its control without touching the user's.
export XDG_CONFIG_HOME=${DEMO_CONFIG_HOME:-$PWD/$out/config}
mkdir -p "$XDG_CONFIG_HOME"

"$bin/camsim" --port 0 --fps 15 --log "$out/camsim.log" --ptz-busy 0 \
  --sensor-check sensor --event "t=5s motion=15" --event "t=9s motion=0" > "$out/camsim.out" 2>&1 &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null || true; wait $sim_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q "listening on" "$out/camsim.out" 2>/dev/null && break
  sleep 0.1
done
url=$(grep -m1 -o 'http://[^ ]*' "$out/camsim.out")
page="${url}ImageViewer?Resolution=${resolution}&DigitalZoom=Enable&ClickAndCenter=Real&UseChangeResolution=Enable"
echo "demo: camera simulator at $url (log: $out/camsim.log)"

"$bin/camhost" --register build/release/lib/viewlink.so >/dev/null
if [ -e build/release/lib/earlink.so ]; then "$bin/camhost" --register build/release/lib/earlink.so >/dev/null; fi
if [ -e build/release/lib/flowlink.so ]; then "$bin/camhost" --register build/release/lib/flowlink.so >/dev/null; fi
# The simulator's script raises motion from 5 s to 9 s: the live view sounds a beep for 3 s.
hostport=${url#http://}
hostport=${hostport%/}
"$bin/camtool" alarm tone "$PWD/$out/alarm.wav" >/dev/null
"$bin/camtool" alarm set "$hostport" --file "$PWD/$out/alarm.wav" --play-time 3 --motion 1 --sensor 0
if [ $headless = 1 ]; then
  "$bin/camhost" --headless --run-for "$seconds" --snapshot "2:$out/live-2s.png" \
    --snapshot "$((seconds - 1)):$out/live-end.png" "$page"
  echo "demo: snapshots in $out/"
else
  "$bin/camhost" "$page"
fi
