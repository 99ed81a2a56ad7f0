#!/usr/bin/env bash
# The main job: the camera simulator on loopback and the host showing its all-in-one page: the
# Viewlink live view and the Flowlink MPEG-4 player side by side, the Earlink strip under them
# (--page live: the Motion-JPEG live page alone). On a desktop (DISPLAY or WAYLAND_DISPLAY set)
# the host opens a window; on a machine without a display it runs headless for a while, clicks
# the player's picture and presses the talk button itself, and writes snapshots to build/demo/.
# The camera's tones play on the default sound output; what the microphone sends is recorded by
# the simulator.
#   demo.sh [--headless] [--seconds N] [--resolution WxH] [--page all|live]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

headless=0
seconds=15
resolution=
page_kind=all
while [ $# -gt 0 ]; do
  case $1 in
    --headless) headless=1 ;;
    --seconds) seconds=$2; shift ;;
    --resolution) resolution=$2; shift ;;
    --page) page_kind=$2; shift ;;
    *) echo "demo.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then headless=1; fi
[ "$seconds" -ge 12 ] 2>/dev/null || { echo "demo.sh: --seconds wants a whole number of at least 12" >&2; exit 2; }
case $page_kind in
  all) resolution=${resolution:-320x240} ;;  # the live view as big as the player beside it
  live) resolution=${resolution:-640x480} ;;
  *) echo "demo.sh: --page wants all or live" >&2; exit 2 ;;
esac

# Only the programs the demo runs (those this tree defines).
# (CAM_ONLY picks a build folder of its own, as in build.sh.)
build=build/release
if [ -n "${CAM_ONLY:-}" ]; then build=build/release-only-$(echo "$CAM_ONLY" | tr ' /' '-_'); fi
targets=$(bash scripts/build.sh release help)
wanted=()
for t in camsim camsim-rtsp camhost viewlink earlink flowlink camtool platform_demo; do
  grep -q "^$t:" <<<"$targets" && wanted+=("$t")
done
bash scripts/build.sh release "${wanted[@]}" >/dev/null
bin=$build/bin
lib=$build/lib
out=build/demo
mkdir -p "$out"

if [ ! -x "$bin/camhost" ] || [ ! -e $lib/viewlink.so ]; then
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

# Sound: the default output when this machine has one (a sound card, or a PulseAudio or PipeWire
# server). Without a screen, or without sound, SDL's disk driver stands in: what plays goes
# nowhere, and the microphone is a 440 Hz tone read from a file.
have_sound=0
if ls /dev/snd/pcm* >/dev/null 2>&1 || [ -n "${PULSE_SERVER:-}" ] ||
   [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/pulse/native" ] || [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/pipewire-0" ]; then
  have_sound=1
fi
if [ -z "${SDL_AUDIODRIVER:-}" ] && { [ $headless = 1 ] || [ $have_sound = 0 ]; }; then
  [ $have_sound = 0 ] && echo "demo: no sound output on this machine: the audio is played into SDL's disk driver (not heard)"
  "$bin/camtool" alarm tone "$PWD/$out/mic.wav" --seconds 60 --hz 440 >/dev/null
  tail -c +45 "$out/mic.wav" > "$out/mic.raw"  # the samples alone: 8 kHz 16-bit mono
  export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null SDL_DISKAUDIOFILEIN="$PWD/$out/mic.raw"
  mic="a 440 Hz tone ($out/mic.wav)"
else
  mic="the default microphone"
fi
# What SDL says each time it opens a disk device: left out of the host's messages.
sdl_disk_notes="disk i/o audio driver\|Writing to file \[\|Reading from file \["
rm -f "$out/upload.g726" "$out/upload.wav"

"$bin/camsim" --port 0 --fps 15 --rtsp-tone 660 --log "$out/camsim.log" --ptz-busy 0 --audio-tone 1000 \
  --audio-permission "Output:enable;Input:enable" --audio-record "$out/upload.g726" \
  --sensor-check sensor --event "t=5s motion=15" --event "t=9s motion=0" > "$out/camsim.out" 2>&1 &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null || true; wait $sim_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q "listening on" "$out/camsim.out" 2>/dev/null && break
  sleep 0.1
done
url=$(grep -m1 -o 'http://[^ ]*' "$out/camsim.out")
live_items="Resolution=${resolution}&DigitalZoom=Enable&ClickAndCenter=Real&UseChangeResolution=Enable"
if [ "$page_kind" = all ] && [ -e $lib/flowlink.so ] && [ -e $lib/earlink.so ]; then
  page="${url}ImageViewerAllInOne?${live_items}&CameraName=Demo%20Camera"
else
  page_kind=live
  page="${url}ImageViewer?${live_items}"
fi
echo "demo: camera simulator at $url (log: $out/camsim.log)"

"$bin/camhost" --register $lib/viewlink.so >/dev/null
if [ -e $lib/earlink.so ]; then "$bin/camhost" --register $lib/earlink.so >/dev/null; fi
if [ -e $lib/flowlink.so ]; then "$bin/camhost" --register $lib/flowlink.so >/dev/null; fi
# The simulator's script raises motion from 5 s to 9 s: the live view sounds a beep for 3 s.
hostport=${url#http://}
hostport=${hostport%/}
"$bin/camtool" alarm tone "$PWD/$out/alarm.wav" >/dev/null
"$bin/camtool" alarm set "$hostport" --file "$PWD/$out/alarm.wav" --play-time 3 --motion 1 --sensor 0
# A control page of the simulator, without curl: bash's own TCP.
sim_switch() {
  local port=${hostport##*:}
  exec 3<>"/dev/tcp/127.0.0.1/$port" && printf 'GET %s HTTP/1.0\r\n\r\n' "$1" >&3 && cat <&3 >/dev/null
  exec 3>&-
}
if [ "$page_kind" = all ]; then
  echo "demo: left the Motion-JPEG live view, right the MPEG-4 player (RTP from the camera's RTSP"
  echo "      side, its sound a 660 Hz tone); a click on the player's picture shows the camera's name"
  echo "      in its status bar and re-centres the camera (the answer shows in the \"Message\" panel)"
fi
echo "demo: the camera sends a 1 kHz tone to the audio strip under the picture; its microphone"
echo "      button sends $mic to the camera"
if [ $headless = 1 ]; then
  # Headless the demo presses talk itself at 4 s (the button at 14,12 in the strip); at 9 s the
  # camera's "Stop" control word ends the talk and the strip listens again. On the all-in-one
  # page it clicks the player's picture at 5 s (its status bar then names the camera).
  ( sleep 9; sim_switch "/sim/audio?once=Stop" || true ) &
  stop_pid=$!
  player_click=()
  if [ "$page_kind" = all ]; then player_click=(--click "5:Player:160,120"); fi
  "$bin/camhost" --headless --run-for "$seconds" --snapshot "2:$out/live-2s.png" "${player_click[@]}" \
    --click "4:EarlinkCtrl:14,12" --snapshot "7:$out/talking-7s.png" \
    --snapshot "$((seconds - 1)):$out/live-end.png" "$page" 2> >(grep -v "$sdl_disk_notes" >&2)
  wait $stop_pid
  echo "demo: snapshots in $out/ (live-2s.png listening, talking-7s.png talking, live-end.png)"
else
  echo "      (press it to talk; the camera records what it receives)"
  "$bin/camhost" "$page" 2> >(grep -v "$sdl_disk_notes" >&2)
fi
if [ -s "$out/upload.g726" ]; then
  echo "demo: the camera recorded $(stat -c %s "$out/upload.g726") bytes of microphone audio in $out/upload.g726;"
  echo "      play it back as a WAV with: $bin/camtool g726 decode $out/upload.g726 $out/upload.wav"
fi
