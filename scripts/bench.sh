#!/usr/bin/env bash
# bench.sh [bench_name...] [-- benchmark arguments...]
# Builds the release configuration's benchmark programs and runs them one after the other:
# the ones named (e.g. bench_g726), or every bench_* program the build defines.
#   bash scripts/bench.sh
#   bash scripts/bench.sh bench_g726 -- --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
set -euo pipefail
cd "$(dirname "$0")/.."
names=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do names+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
if [ ${#names[@]} -eq 0 ]; then
  bash scripts/build.sh release help >/dev/null  # configures once; lists nothing we need here
  mapfile -t names < <(cmake --build build/release --target help | sed -n 's/^\(bench_[A-Za-z0-9_]*\):.*/\1/p' | sort -u)
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "bench.sh: the build defines no bench_* program" >&2
  exit 1
fi
bash scripts/build.sh release "${names[@]}"
status=0
for name in "${names[@]}"; do
  echo "== $name"
  "build/release/bin/$name" "$@" || status=1
done
exit $status
