#!/usr/bin/env bash
# bench-multicam.sh [SECONDS] [--count N] [--fps N] [--resolution WxH] [--display WxH]:
# live views of one camera, headless; by default sixteen 320x240 views at 15 pictures/s.
# --display shows each stream at another size than its own (e.g. --resolution 1280x960
# --display 320x240: sixteen big cameras as small views).
#   1. bench_multicam: camera simulator and host in one process; the rate at which each control
#      shows pictures (its paints per second) and the process's CPU time per wall second.
#   2. The programs themselves: camsim, and camhost --headless --run-for SECONDS on the camera's
#      live-views page (CgiMultiCameraBody); camhost's CPU time per wall second (cores used) from /usr/bin/time.
# The target: every control keeps the camera's rate on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=20
count=16
fps=15
resolution=320x240
display=
while [ $# -gt 0 ]; do
  case $1 in
    --count|--fps|--resolution|--display)
      [ $# -ge 2 ] || { echo "bench-multicam.sh: $1 needs a value" >&2; exit 2; }
      declare "${1#--}=$2"
      shift 2 ;;
    -*) echo "bench-multicam.sh: unknown option $1" >&2; exit 2 ;;
    *) seconds=$1; shift ;;
  esac
done
display=${display:-$resolution}
dir=build/release
if [ -n "${CAM_ONLY:-}" ]; then
  dir=build/release-only-$(echo "$CAM_ONLY" | tr ' /' '-_')
fi
bash scripts/build.sh release camsim camhost viewlink bench_multicam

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

args=(--seconds "$seconds" --count "$count" --fps "$fps" --resolution "$resolution" --display "$display")
echo "== in-process: bench_multicam ${args[*]}"
status=0
"$dir/bin/bench_multicam" "${args[@]}" || status=$?

echo "== programs: camsim and camhost --headless --run-for $seconds"
"$dir/bin/camsim" --port 0 --fps "$fps" >"$tmp/camsim.out" 2>&1 &
sim_pid=$!
url=
for _ in $(seq 100); do
  url=$(sed -n 's/^camsim listening on \(http:[^ ]*\)$/\1/p' "$tmp/camsim.out" | head -n 1)
  [ -n "$url" ] && break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "bench-multicam.sh: camsim did not start" >&2
  cat "$tmp/camsim.out" >&2
  exit 1
fi
export XDG_CONFIG_HOME=$tmp/config
"$dir/bin/camhost" --register "$dir/lib/viewlink.so"
page="${url}CgiMultiCameraBody?Resolution=$resolution&Count=$count&Display=$display"
/usr/bin/time -f '%e %U %S %M' -o "$tmp/time" \
  "$dir/bin/camhost" --headless --run-for "$seconds" "$page" >/dev/null
read -r wall user sys rss <"$tmp/time"
awk -v w="$wall" -v u="$user" -v s="$sys" -v m="$rss" -v p="$page" 'BEGIN {
  printf "page: %s\n", p
  printf "camhost CPU: user %.2f s + system %.2f s in %.2f s wall = %.2f cores (page load included)\n", u, s, w, (u + s) / w
  printf "camhost peak memory: %.1f MB\n", m / 1024
}'
echo "load average: $(cut -d" " -f1-3 /proc/loadavg)"
exit $status
