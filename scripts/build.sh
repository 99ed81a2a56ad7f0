#!/usr/bin/env bash
# build.sh KIND [targets...]: configure (once) and build one of the configurations.
#   release  optimised, for the demo and benchmarks   -> build/release
#   asan     AddressSanitizer + UBSan, what CI tests   -> build/asan
#   tsan     ThreadSanitizer, run on demand            -> build/tsan
#   fuzz     libFuzzer targets with clang              -> build/fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-asan}; shift || true
dir=build/$kind
# CAM_ONLY="platform/gfx viewer" builds just those folders (and what they need) in a folder of its own.
only=${CAM_ONLY:-}
if [ -n "$only" ]; then
  dir=build/$kind-only-$(echo "$only" | tr ' /' '-_')
fi
case $kind in
  release) opts=(-DCMAKE_BUILD_TYPE=Release -DCAM_BENCH=ON) ;;
  asan)    opts=(-DCMAKE_BUILD_TYPE=Debug -DCAM_SANITIZE=ON -DCMAKE_CXX_FLAGS=-O1) ;;
  tsan)    opts=(-DCMAKE_BUILD_TYPE=Debug -DCAM_TSAN=ON -DCMAKE_CXX_FLAGS=-O1) ;;
  fuzz)    opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAM_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "build.sh: unknown configuration '$kind' (release, asan, tsan, fuzz)" >&2; exit 2 ;;
esac
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "${opts[@]}" -DCAM_ONLY="$(echo "$only" | tr ' ' ';')" >/dev/null
fi
jobs=$(nproc)
if [ $# -gt 0 ]; then
  cmake --build "$dir" -j "$jobs" --target "$@"
else
  cmake --build "$dir" -j "$jobs"
fi
