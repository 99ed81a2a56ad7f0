#!/usr/bin/env bash
# bench-multiplayer.sh [SECONDS] [--count N]: MPEG-4 players on one page, headless; by default
# sixteen 320x240 streams at 15 frames/s from the camera simulator's RTSP side.
#   1. camsim, and camhost --headless --run-for SECONDS on the camera's players page
#      (CgiMultiPlayer) under /usr/bin/time: camhost's CPU time per wall second (cores used) and
#      its peak memory.
#   2. The same page again with the player's trace on, under strace (write calls only): each
#      player draws on its own decoding thread and writes "GDI Draw" per frame drawn, so the
#      draws counted per thread are each player's frames; its rate is taken between its first and
#      last draw of the run. strace slows the writes a little; the CPU figures come from run 1.
# The target: every player keeps the stream's 15 frames/s.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=20
count=16
while [ $# -gt 0 ]; do
  case $1 in
    --count)
      [ $# -ge 2 ] || { echo "bench-multiplayer.sh: $1 needs a value" >&2; exit 2; }
      count=$2
      shift 2 ;;
    -*) echo "bench-multiplayer.sh: unknown option $1" >&2; exit 2 ;;
    *) seconds=$1; shift ;;
  esac
done
[ "$seconds" -ge 5 ] 2>/dev/null || { echo "bench-multiplayer.sh: SECONDS wants a whole number of at least 5" >&2; exit 2; }
command -v strace >/dev/null || { echo "bench-multiplayer.sh: strace is needed for the players' rates" >&2; exit 1; }
dir=build/release
if [ -n "${CAM_ONLY:-}" ]; then
  dir=build/release-only-$(echo "$CAM_ONLY" | tr ' /' '-_')
fi
bash scripts/build.sh release camsim camhost flowlink >/dev/null

tmp=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

"$dir/bin/camsim" --port 0 --fps 15 >"$tmp/camsim.out" 2>&1 &
sim_pid=$!
url=
for _ in $(seq 100); do
  url=$(sed -n 's/^camsim listening on \(http:[^ ]*\)$/\1/p' "$tmp/camsim.out" | head -n 1)
  [ -n "$url" ] && break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "bench-multiplayer.sh: camsim did not start" >&2
  cat "$tmp/camsim.out" >&2
  exit 1
fi
export XDG_CONFIG_HOME=$tmp/config SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
"$dir/bin/camhost" --register "$dir/lib/flowlink.so" >/dev/null
page="${url}CgiMultiPlayer?Count=$count"
echo "page: $page"

echo "== camhost --headless --run-for $seconds under /usr/bin/time"
/usr/bin/time -f '%e %U %S %M' -o "$tmp/time" \
  "$dir/bin/camhost" --headless --run-for "$seconds" "$page" >/dev/null 2>"$tmp/host.err" || true
read -r wall user sys rss <"$tmp/time"
# The wall time includes the page's load (sixteen sessions opening) and its teardown (each
# session closed in turn), so the CPU is also given per second of the run proper.
awk -v w="$wall" -v u="$user" -v s="$sys" -v m="$rss" -v r="$seconds" 'BEGIN {
  printf "camhost CPU: user %.2f s + system %.2f s in %.2f s wall = %.2f cores (load and teardown included)\n", u, s, w, (u + s) / w
  printf "camhost CPU per second of the %d s run: %.2f cores (an upper bound)\n", r, (u + s) / r
  printf "camhost peak memory: %.1f MB\n", m / 1024
}'
echo "load average: $(cut -d" " -f1-3 /proc/loadavg)"

echo "== the players' rates: the same page with the trace on, under strace"
CAM_TRACE=1 strace -f -qq --seccomp-bpf -e trace=write -e signal=none -tt -o "$tmp/strace" \
  "$dir/bin/camhost" --headless --run-for "$seconds" "$page" >/dev/null 2>/dev/null || true
# Lines: "TID HH:MM:SS.micro write(2, "GDI Draw\t\n", 10) = 10".
awk -v want="$count" '
  /write\(2, "GDI Draw/ {
    split($2, t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3]
    if (!($1 in first)) { first[$1] = s; order[++threads] = $1 }
    last[$1] = s; n[$1]++
  }
  END {
    slowest = -1
    for (i = 1; i <= threads; i++) {
      id = order[i]; span = last[id] - first[id]
      rate = span > 0 ? (n[id] - 1) / span : 0
      printf "player %2d (thread %s): %5d frames drawn in %5.1f s = %5.1f frames/s\n", i, id, n[id], span, rate
      if (slowest < 0 || rate < slowest) slowest = rate
    }
    if (threads < want) printf "only %d of %d players drew\n", threads, want
    if (threads > 0) printf "slowest player: %.1f frames/s (the stream: 15)\n", slowest
  }' "$tmp/strace"
echo "load average: $(cut -d" " -f1-3 /proc/loadavg)"
