#!/usr/bin/env bash
# The rerun that administrators make again and again: "installall" on a gallery that already
# holds everything its source offers, so the run reads the gallery, its records and the
# catalogue, finds nothing to do and changes nothing. Galleries of 1,000 and 10,000 packages
# side by side in one run, and, when a second binary is given, the same runs of that binary
# alternating with the first (for before/after comparisons).
#
# Sources come from bench/tools/make_source (10 collections of PACKAGES/10 packages, one file
# of 1 KB each); each gallery is installed once, untimed. Medians of RUNS reruns: wall time,
# CPU time (user + system) and the growth from 1,000 to 10,000 packages.
#
#   bench/gallery_scale_bench.sh [curatrix binary] [baseline binary]
# Environment: RUNS (7), WORK (build/release/gallery-scale-bench; put it on the file system
# you care about).
#
# Measured on the 2-core development machine while another engineer's build ran (load about
# 2), RUNS=7, the program before (baseline) and after records were read through one folder
# descriptor by two threads and idle reruns stopped writing and flushing:
#                   before: wall   CPU      after: wall   CPU
#   1,000 packages          0.106  0.070           0.094  0.070
#  10,000 packages          0.432  0.400           0.336  0.360
#   growth                  4.1x   5.7x            3.6x   5.1x
# With the load at 3.4 the engine's worker (nice 19) waits its turn: 0.715 s before and 0.717 s
# after (perf stat -r 8: 0.69-0.81 s before, 0.41-0.50 s after, 0.39-0.43 s CPU both).
# Later, quiet machine, RUNS=7, side by side with the program of the line above (baseline),
# after the heap setup (platform/heap_setup: heaps mapped in large steps and advised for
# huge pages, where a thread's heap grew a page at a time, 8,900 mprotect calls and as many
# page faults):
#                   before: wall   CPU      after: wall   CPU
#   1,000 packages          0.093  0.070           0.087  0.060
#  10,000 packages          0.340  0.360           0.214  0.230
#   growth                  3.7x   5.1x            2.5x   3.8x
# Where the 10,000-package rerun went before that (perf, CPU samples): about half is memory touched for
# the first time (some 45 MB of heap: the gallery manifest's model 16 MB, the record index
# 8 MB, the collections 8 MB; ~11,000 page faults) and the system calls around it, a quarter
# reading the 10,000 records (an open, a read and a close each), an eighth parsing the 29 MB
# gallery manifest, 6% the catalogue and 4-5% loading the program's libraries (Qt among them,
# about 30 ms of CPU that a console run does not need).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$repo/build/release/app/curatrix}
baseline=${2:-}
runs=${RUNS:-7}
work=${WORK:-$repo/build/release/gallery-scale-bench}
tools=$repo/build/release/bench

(cd "$repo" && cmake --preset release >/dev/null &&
  cmake --build --preset release --target curatrix make_source >/dev/null)
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is not installed" >&2; exit 1; }

sizes=(1000 10000)
mkdir -p "$work"
for packages in "${sizes[@]}"; do
  source_folder=$work/src$packages
  shape="10 $((packages / 10)) 1 1"
  if [[ ! -f $source_folder/shape || $(cat "$source_folder/shape") != "$shape" ]]; then
    rm -rf "$source_folder"
    "$tools/make_source" "$source_folder" --collections 10 --packages $((packages / 10)) \
      --files 1 --file-kb 1 > /dev/null
    echo "$shape" > "$source_folder/shape"
  fi
done

# curatrix BINARY PACKAGES: one "installall" of the gallery of that size, with settings,
# temporary and known folders of its own, timed by /usr/bin/time into $work/time.
curatrix() {
  local run=$work/run$2
  mkdir -p "$run/tmp" "$run/program"
  /usr/bin/time -o "$work/time" -f "%U %S" \
    env CURATRIX_SETTINGS="$run/settings.ini" CURATRIX_TEMP_DIR="$run/tmp" \
    CURATRIX_FOLDERS_ROOT="$run/root" CURATRIX_PROGRAM_DIR="$run/program" \
    "$1" /installall /configuration "$work/src$2/configuration.xml" \
    /destination "$run/gallery" /source "$work/src$2" --console
}

# Prints "wall-us cpu-us" of a rerun; fails when the rerun did not find everything installed.
measure() {
  local start end
  start=$(date +%s%N)
  curatrix "$1" "$2" > "$work/stdout" 2> "$work/stderr" ||
    { echo "failed: $1 on $2 packages" >&2; cat "$work/stderr" >&2; return 1; }
  end=$(date +%s%N)
  grep -q "0 installed, 0 updated, 0 removed, 0 failed" "$work/stderr" ||
    { echo "not a rerun with nothing to do: $1 on $2 packages" >&2; cat "$work/stderr" >&2; return 1; }
  awk -v wall="$(( (end - start) / 1000 ))" '{ printf "%d %d\n", wall, ($1 + $2) * 1e6 }' "$work/time"
}

binaries=("$binary")
[[ -n $baseline ]] && binaries+=("$baseline")
for packages in "${sizes[@]}"; do
  run=$work/run$packages
  if [[ ! -f $run/gallery/imsmanifest.xml ]]; then
    rm -rf "$run"
    curatrix "$binary" "$packages" > /dev/null 2>&1
  fi
  # Warm the caches.
  for b in "${binaries[@]}"; do
    measure "$b" "$packages" > /dev/null
  done
done

: > "$work/results"
for i in $(seq "$runs"); do
  for packages in "${sizes[@]}"; do
    for index in "${!binaries[@]}"; do
      echo "$index $packages $(measure "${binaries[$index]}" "$packages")" >> "$work/results"
    done
  done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
value() { awk -v b="$1" -v n="$2" -v c="$3" '$1 == b && $2 == n { print $c }' "$work/results" | median; }
echo "medians of $runs no-op reruns of installall (wall / user+system CPU)"
for index in "${!binaries[@]}"; do
  awk -v name="${binaries[$index]}" -v w1="$(value "$index" 1000 3)" -v c1="$(value "$index" 1000 4)" \
      -v w10="$(value "$index" 10000 3)" -v c10="$(value "$index" 10000 4)" 'BEGIN {
    printf "%s\n", name
    printf "   1,000 packages: %.3f s wall, %.3f s CPU\n", w1 / 1e6, c1 / 1e6
    printf "  10,000 packages: %.3f s wall, %.3f s CPU (goal <= 0.25 s wall)\n", w10 / 1e6, c10 / 1e6
    printf "  growth 1,000 -> 10,000: %.1fx wall, %.1fx CPU (goal <= 10x)\n", w10 / w1, c10 / c1
  }'
done
