#!/usr/bin/env bash
# "installall" on a large gallery after one package of its source got a new version: the run
# reads the gallery, its records and the catalogue, installs the collection that holds the
# changed package (installall installs a collection whole once anything in it is newer), and,
# since an installed package replaced an older one, rebuilds the gallery manifest from the
# records at the end. The timed run is the whole process, from its start to its exit.
#
# The gallery is that of bench/gallery_scale_bench.sh at 10,000 packages: 10 collections of
# 1,000 packages from bench/tools/make_source, one file of 1 KB each (records of about 8 KB,
# a gallery manifest of 29 MB). It is installed once, untimed; before every timed run a copy
# of it is made with hard links (untimed; the run replaces files by renaming, so the copy it
# changes leaves the installed gallery as it was). The changed source is the same source
# with package c1-p1 at version 1.1 (its archive made again by make_source, the catalogue's
# line for it edited), files hard-linked from the first. Every run must end with "1 updated"
# and a gallery manifest byte for byte the same as the first run's, whatever the binary.
# Medians of RUNS runs: wall time, CPU time (user + system), peak resident memory and minor
# page faults (/usr/bin/time).
#
#   bench/changed_package_bench.sh [curatrix binary] [baseline binary]
# Environment: RUNS (7), PACKAGES (10000, a multiple of 10), WORK
# (build/release/changed-package-bench; put it on the file system you care about).
# With a baseline the two binaries alternate run by run (for before/after comparisons).
#
# The records of bench/gallery_rebuild_bench.cpp are larger (twenty resources each, about
# 40 KB): make_source with --files 20 gives such records, and there the rerun that finds
# nothing to do takes 1.0 s already (a 325 MB gallery manifest to read), so the figure this
# benchmark is about, a run with one change within 0.8 s, is only in reach of the smaller
# records above.
#
# Measured on the 2-core development machine while another engineer built and tested (load
# 3.4-4.5, so wall times are high and swing by a third), RUNS=9, alternating, the program of
# commit 196d579 (baseline) against the program after large files were mapped instead of read
# and the rebuild's second thread freed the remains of the records it read:
#   before: 1.238 s wall, 1.050 s CPU, peak 63 MB, 1,864 minor page faults
#   after:  1.086 s wall, 0.960 s CPU, peak 62 MB, 2,253 minor page faults
# At load 1-2, single runs (perf stat): before 0.97-1.07 s, after 0.81-0.90 s; futex calls
# 41,000-47,000 before against 5,900-7,200 after. Where the run went before (phase timings
# and perf): opening the gallery manifest 145-215 ms, of it two fifths clearing fresh pages
# (the 29 MB read buffer and the model); the record index 65-70 ms; the catalogue 40-50 ms;
# installing the collection of 1,000 packages 260-300 ms; collecting the records for the
# rebuild 210-290 ms, a third of it the two threads waiting for each other at the heap's
# arena lock; saving 35-55 ms; the flush at the end 80-120 ms (wall, not CPU); freeing the
# models at exit 30 ms. The page faults count few of the pages: most memory comes in 2 MB
# pages (37 of them, 74 MB, in a run before), each cleared at 0.6 GB/s on this machine.
#
# Then, quiet (load about 1), RUNS=11, alternating with the program of commit 196d579, after
# packages were also read ahead of their installation on a thread of their own and a package
# installed again unchanged left its record as it was:
#   before: 0.881 s wall, 0.940 s CPU, peak 68 MB
#   after:  0.660 s wall, 0.790 s CPU, peak 64 MB
# (earlier, on a busier machine and before records were left alone: 0.870 s after against
# 1.131 s before).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$repo/build/release/app/curatrix}
baseline=${2:-}
runs=${RUNS:-7}
packages=${PACKAGES:-10000}
work=${WORK:-$repo/build/release/changed-package-bench}
tools=$repo/build/release/bench

(cd "$repo" && cmake --preset release >/dev/null &&
  cmake --build --preset release --target curatrix make_source >/dev/null)
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is not installed" >&2; exit 1; }
# shellcheck source=bench/lib/generated_source.sh
source "$repo/bench/lib/generated_source.sh"

generate_source "$tools/make_source" "$work" 10 $((packages / 10)) 1 1
installed=$work/installed
changed=$work/changed
if [[ ! -f $changed/gallery_categories.xml || $changed -ot $work/shape ]]; then
  rm -rf "$changed" "$work/new" "$installed"
  "$tools/make_source" "$work/new" --collections 1 --packages 1 --files 1 --file-kb 1 \
    --version 1.1 >/dev/null
  mkdir -p "$changed"
  for file in "$source_folder"/*; do
    case ${file##*/} in
      c1-p1.zip | gallery_categories.xml) ;;
      *) ln "$file" "$changed/" ;;
    esac
  done
  cp "$work/new/c1-p1.zip" "$changed/"
  line='<file id="org.curatrix.bench.c1.p1" version='
  sed "s|${line}\"1.0\">|${line}\"1.1\">|" "$source_folder/gallery_categories.xml" \
    > "$changed/gallery_categories.xml"
  cmp -s "$source_folder/gallery_categories.xml" "$changed/gallery_categories.xml" &&
    { echo "the catalogue has no line for c1-p1 at version 1.0" >&2; exit 1; }
  rm -rf "$work/new"
fi

# curatrix BINARY RUN SOURCE [time arguments...]: one "installall" into the gallery of the
# run folder, with settings, temporary and known folders of its own.
curatrix() {
  local binary=$1 run=$2 source=$3
  shift 3
  mkdir -p "$run/tmp" "$run/program"
  "$@" env CURATRIX_SETTINGS="$run/settings.ini" CURATRIX_TEMP_DIR="$run/tmp" \
    CURATRIX_FOLDERS_ROOT="$run/root" CURATRIX_PROGRAM_DIR="$run/program" \
    "$binary" /installall /configuration "$source/configuration.xml" \
    /destination "$run/gallery" /source "$source" --console
}

if [[ ! -f $installed/gallery/imsmanifest.xml ]]; then
  rm -rf "$installed"
  curatrix "$binary" "$installed" "$source_folder" > /dev/null 2> "$work/stderr" ||
    { echo "installing the gallery failed" >&2; cat "$work/stderr" >&2; exit 1; }
fi

# Prints "wall-us cpu-us peak-kb minor-faults" of one run on a fresh copy of the gallery;
# fails when the run did not update exactly one collection or wrote another manifest than
# the first run did.
measure() {
  local run=$work/run start end
  rm -rf "$run"
  cp -al "$installed" "$run"
  start=$(date +%s%N)
  curatrix "$1" "$run" "$changed" /usr/bin/time -o "$work/time" -f "%U %S %M %R" \
    > "$work/stdout" 2> "$work/stderr" ||
    { echo "failed: $1" >&2; cat "$work/stderr" >&2; return 1; }
  end=$(date +%s%N)
  grep -q "0 installed, 1 updated, 0 removed, 0 failed" "$work/stderr" ||
    { echo "not a run with one update: $1" >&2; cat "$work/stderr" >&2; return 1; }
  if [[ ! -f $work/expected.xml ]]; then
    cp "$run/gallery/imsmanifest.xml" "$work/expected.xml"
  elif ! cmp -s "$work/expected.xml" "$run/gallery/imsmanifest.xml"; then
    echo "$1 wrote another gallery manifest than the first run" >&2
    return 1
  fi
  awk -v wall="$(( (end - start) / 1000 ))" \
    '{ printf "%d %d %d %d\n", wall, ($1 + $2) * 1e6, $3, $4 }' "$work/time"
}

binaries=("$binary")
[[ -n $baseline ]] && binaries+=("$baseline")
rm -f "$work/expected.xml"
# Warm the caches.
for b in "${binaries[@]}"; do
  measure "$b" > /dev/null
done

: > "$work/results"
for i in $(seq "$runs"); do
  for index in "${!binaries[@]}"; do
    echo "$index $(measure "${binaries[$index]}")" >> "$work/results"
  done
done
rm -rf "$work/run"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
value() { awk -v b="$1" -v c="$2" '$1 == b { print $c }' "$work/results" | median; }
echo "medians of $runs installall runs with one changed package, $packages packages"
for index in "${!binaries[@]}"; do
  awk -v name="${binaries[$index]}" -v w="$(value "$index" 2)" -v c="$(value "$index" 3)" \
      -v m="$(value "$index" 4)" -v f="$(value "$index" 5)" 'BEGIN {
    printf "%s\n", name
    printf "  %.3f s wall (goal <= 0.8 s), %.3f s CPU, peak %.0f MB, %d minor page faults\n",
      w / 1e6, c / 1e6, m / 1024, f
  }'
done
