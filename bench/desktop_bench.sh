#!/usr/bin/env bash
# "installall" of the generated 1,000-package source with the progress window on a virtual
# display against the same run with --console, side by side in one run on one Xvfb server;
# then one more windowed run of the scripted program (tests/ui/qt/desktop_driver) whose
# 10 ms timer on the window's thread records how late it is served (the longest time the
# window's thread was kept from its events).
#
#   bench/desktop_bench.sh
# Environment: RUNS (5), PRESET (release; the build folder build/<PRESET>), COLLECTIONS (10),
# PACKAGES (100 per collection), WORK (build/<PRESET>/desktop-bench).
#
# Measured on the 2-core machine with nothing else running (release, 1,000 packages, RUNS=9),
# twice in a row:
#   window 0.93 s, --console 0.87 s, ratio 1.072; window's thread during the run: lateness max
#           6 ms (whole program 21 ms), 16 drawings
#   window 1.16 s, --console 1.11 s, ratio 1.046; lateness max 5 ms (whole program 21 ms)
#
# Measured on the shared 2-core machine while other builds ran (release, 1,000 packages); the
# worker runs at idle priority, so every other process on the cores moves single runs by up
# to a factor of 2.5 and only medians of many runs mean anything:
#   RUNS=7: window 1.20 s, --console 1.22 s, ratio 0.98; window's thread during the run:
#           lateness max 6 ms (whole program, start-up included: 14 ms), 18 drawings
#   RUNS=5: window 1.53 s, --console 1.03 s, ratio 1.48 (console runs 0.96 to 2.46 s);
#           lateness max 4 ms (whole program 30 ms)
#   RUNS=5 (before the probe was limited to the run): window 3.13 s, --console 2.71 s,
#           ratio 1.16; whole-program lateness max 95 ms (start-up: first window and fonts)
# A small run (demo source, 4 packages) costs about 50 ms more with the window (start-up).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
preset=${PRESET:-release}
build=$repo/build/$preset
runs=${RUNS:-5}
work=${WORK:-$build/desktop-bench}
binary=$build/app/curatrix
driver=$build/tests/ui/qt/desktop_driver

(cd "$repo" && cmake --preset "$preset" >/dev/null &&
  cmake --build --preset "$preset" --target curatrix curatrix-gui make_source desktop_driver \
    >/dev/null)
command -v Xvfb >/dev/null || { echo "Xvfb is not installed (scripts/install-deps.sh)" >&2; exit 1; }

mkdir -p "$work"
source_folder=$work/src
source "$repo/bench/lib/generated_source.sh"
generated_source "$build/bench/make_source" "$source_folder" --collections "${COLLECTIONS:-10}" \
  --packages "${PACKAGES:-100}"
run=$work/run
rm -rf "$run"
mkdir -p "$run"

# One virtual display for every run; it picks a free display number and writes it out.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$run/display" 2> "$run/xvfb.log" &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$run"; }
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$run/display" ] && break; sleep 0.05; done
[ -s "$run/display" ] || { echo "Xvfb did not start" >&2; cat "$run/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -1 "$run/display")"

# Prints the wall time in microseconds; the gallery and the program's folders are emptied
# before (not timed).
measure() {
  rm -rf "$run/gallery" "$run/tmp" "$run/root" "$run/settings.ini"
  mkdir -p "$run/tmp" "$run/program"
  local start end
  start=$(date +%s%N)
  env CURATRIX_SETTINGS="$run/settings.ini" CURATRIX_TEMP_DIR="$run/tmp" \
    CURATRIX_FOLDERS_ROOT="$run/root" CURATRIX_PROGRAM_DIR="$run/program" QT_QPA_PLATFORM= \
    "$@" /installall /configuration "$source_folder/configuration.xml" \
    /destination "$run/gallery" /source "$source_folder" > /dev/null 2> "$run/stderr" ||
    { echo "failed: $*" >&2; cat "$run/stderr" >&2; return 1; }
  end=$(date +%s%N)
  [ "$(ls "$run/gallery/Uninstall" | grep -c '^imsmanifest')" -eq \
    "$(wc -l < "$source_folder/packages.txt")" ] || { echo "incomplete: $*" >&2; return 1; }
  echo "$(( (end - start) / 1000 ))"
}

measure "$binary" > /dev/null  # warms the caches
: > "$run/results"
for i in $(seq "$runs"); do
  echo "window $(measure "$binary")" >> "$run/results"
  echo "console $(measure "$binary" --console)" >> "$run/results"
done
grep -q "% Installing" "$run/stderr" || { echo "the console run printed no progress line" >&2; exit 1; }

CURATRIX_DRIVER=measure measure "$driver" > /dev/null
lateness=$(grep '^driver: ' "$run/stderr" | sed 's/^driver: /  /')

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
value() { awk -v k="$1" '$1 == k { print $2 }' "$run/results" | median; }
awk -v runs="$runs" -v n="$(wc -l < "$source_folder/packages.txt")" -v preset="$preset" \
    -v w="$(value window)" -v c="$(value console)" 'BEGIN {
  printf "medians of %d runs, %d packages, %s build, one Xvfb display\n", runs, n, preset
  printf "progress window %.2f s, --console %.2f s, ratio %.3f (goal <= 1.10)\n", w / 1e6, c / 1e6, w / c
}'
echo "window's thread (scripted program, one windowed run):"
echo "$lateness"
echo "every run (microseconds):"
sort -k1,1 -s "$run/results" | awk '{ a[$1] = a[$1] " " $2 } END { for (k in a) print "  " k ":" a[k] }'
