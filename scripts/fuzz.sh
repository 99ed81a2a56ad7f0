#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds every libFuzzer target (build/fuzz) and runs each in turn for SECONDS
# (default 60), one process each, from the seeds kept in the repository under
# <folder>/fuzz/corpus/<name> (viewer_fuzz_decode: viewer/fuzz/corpus/decode; com_text_fuzz:
# platform/com/fuzz/corpus/com_text). Any input slower than one second counts as a finding, and so does
# undefined behaviour. Ends with a table of runs, coverage and findings (also written to
# build/fuzz/fuzz-table.txt); exits 1 when a target found something or did not build.
#
# What a run adds to the corpus stays in build/fuzz/corpus/<target> (the next run starts from it
# too), its output in build/fuzz/logs/<target>.log, what it found in build/fuzz/findings/<target>/.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS per target]" >&2
  exit 2
fi
dir=build/fuzz

# Configure (once) and ask the build which executables link libFuzzer, and in which folder each
# is defined (its objects lie under <folder>/CMakeFiles/).
bash scripts/build.sh fuzz rebuild_cache >/dev/null || exit 1
mapfile -t found < <(awk '
  /^build bin\/[^:]*: CXX_EXECUTABLE_LINKER/ { name = $2; sub(/^bin\//, "", name); sub(/:$/, "", name); obj = $4; next }
  name != "" && /^  LINK_FLAGS = / {
    if ($0 ~ /-fsanitize=fuzzer( |$)/) {
      folder = obj
      if (folder ~ /^CMakeFiles\//) folder = "."; else sub(/\/CMakeFiles\/.*/, "", folder)
      print name, folder
    }
    name = ""
  }' "$dir/build.ninja" | sort)
if [ ${#found[@]} -eq 0 ]; then
  echo "fuzz.sh: the build names no fuzz targets" >&2
  exit 1
fi
targets=()
declare -A folder_of
for line in "${found[@]}"; do
  targets+=("${line%% *}")
  folder_of[${line%% *}]=${line#* }
done

# All at once; when that fails, one by one, so that one broken target does not stop the others.
declare -A unbuilt
if ! bash scripts/build.sh fuzz "${targets[@]}"; then
  for t in "${targets[@]}"; do
    bash scripts/build.sh fuzz "$t" >/dev/null 2>&1 || unbuilt[$t]=1
  done
fi

# The seeds' folder name: what follows "_fuzz_" (camlink_fuzz_url: url), else the name without
# its "_fuzz" ending (wav_fuzz: wav).
seed_name() {
  case $1 in
    *_fuzz_*) echo "${1#*_fuzz_}" ;;
    *_fuzz) echo "${1%_fuzz}" ;;
    *) echo "$1" ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
rows=()
status=0
for t in "${targets[@]}"; do
  seeds=${folder_of[$t]}/fuzz/corpus/$(seed_name "$t")
  seed_count=0
  [ -d "$seeds" ] && seed_count=$(find "$seeds" -type f | wc -l)
  if [ -n "${unbuilt[$t]:-}" ]; then
    rows+=("$t|$seed_count|-|-|-|-|-|did not build")
    status=1
    continue
  fi
  work=$dir/corpus/$t
  findings=$dir/findings/$t
  log=$dir/logs/$t.log
  mkdir -p "$work" "$dir/logs"
  rm -rf "$findings"
  mkdir -p "$findings"
  inputs=("$work")
  [ -d "$seeds" ] && inputs+=("$seeds")
  echo "== $t: ${seconds}s from $seeds ($seed_count seeds)"
  "$dir/bin/$t" -max_total_time="$seconds" -timeout=1 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${inputs[@]}" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+.* cov: ' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<<"$last")
  hits=$(find "$findings" -type f -printf '%f ' | sed 's/ $//')
  if [ -n "$hits" ] || [ $rc -ne 0 ]; then
    status=1
    [ -n "$hits" ] || hits="exit $rc (see $log)"
  else
    hits=none
  fi
  rows+=("$t|$seed_count|${runs:--}|${speed:--}|${cov:--}|${ft:--}|${corp:--}|$hits")
done

{
  echo
  echo "Fuzzing, ${seconds} s per target, one process, time-out 1 s:"
  printf '%s\n' "target|seeds|runs|runs/s|cov|ft|corpus|findings" "${rows[@]}" | column -t -s '|'
} | tee "$dir/fuzz-table.txt"
exit $status
