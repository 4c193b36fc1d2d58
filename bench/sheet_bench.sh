#!/usr/bin/env bash
# The main window over the generated 1,000-package source on a virtual display: a scripted
# user ticks "All Galleries", presses Ok and Finish, and the window is opened once more over
# the full gallery. A 10 ms timer on the window's thread notes how late it is served during
# each read and during the run (tests/ui/qt/sheet_bench_driver.cpp). Goal: never more than
# 50 ms late.
#
#   bench/sheet_bench.sh
# Environment: RUNS (3), PRESET (release; the build folder build/<PRESET>), COLLECTIONS (10),
# PACKAGES (100 per collection), WORK (build/<PRESET>/sheet-bench).
#
# Measured on the 2-core machine with nothing else running (release, 1,000 packages, three
# runs; the worst lateness of each phase per run):
#   read of the empty gallery   20, 16, 12 ms
#   run installing everything   24,  9, 12 ms over 0.7 to 0.9 s
#   read of the full gallery    10,  1,  1 ms
# Measured on the shared 2-core machine while other builds ran (release, 1,000 packages, three
# runs; the worst lateness of each phase per run):
#   read of the empty gallery   42, 45, 15 ms (the progress window's first showing: the
#                               native window and its fonts are made then)
#   run installing everything   28, 29, 10 ms over 1.1 to 1.3 s (p99 16, 19, 4 ms)
#   read of the full gallery     7, 11,  2 ms
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
preset=${PRESET:-release}
build=$repo/build/$preset
runs=${RUNS:-3}
work=${WORK:-$build/sheet-bench}
driver=$build/tests/ui/qt/sheet_bench_driver

(cd "$repo" && cmake --preset "$preset" >/dev/null &&
  cmake --build --preset "$preset" -j 2 --target make_source sheet_bench_driver >/dev/null)
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed (scripts/install-deps.sh)" >&2; exit 1; }

mkdir -p "$work"
source_folder=$work/src
source "$repo/bench/lib/generated_source.sh"
generated_source "$build/bench/make_source" "$source_folder" --collections "${COLLECTIONS:-10}" \
  --packages "${PACKAGES:-100}"

for i in $(seq "$runs"); do
  run=$work/run
  rm -rf "$run"
  mkdir -p "$run/tmp" "$run/program"
  echo "run $i of $runs, $(wc -l < "$source_folder/packages.txt") packages, $preset build:"
  env CURATRIX_SETTINGS="$run/settings.ini" CURATRIX_TEMP_DIR="$run/tmp" \
    CURATRIX_FOLDERS_ROOT="$run/root" CURATRIX_PROGRAM_DIR="$run/program" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$driver" "$source_folder" "$run" |
    sed 's/^/  /'
done
rm -rf "$work/run"
