#!/usr/bin/env bash
# Extraction speed of ExtractArchive side by side with bsdtar, unzip and a plain libzip loop,
# runs interleaved so that the shared machine's noise falls on every tool alike.
# Prints the median wall time and CPU time (user + system) of each tool per archive and the
# ratios of ours to the others. On a machine shared with other work the wall times carry the
# waits for a free core; the CPU times show the work itself.
#
# Usage: bench/archive_bench.sh [repetitions] [work folder]
#   Build first: cmake --preset release && cmake --build --preset release \
#                  --target make_bench_archives extract_archive libzip_loop_extract
#   The work folder (default build/release/archive_bench) holds the generated archives and
#   the extracted trees; put it on the file system you care about.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tools=$here/build/release/bench
reps=${1:-9}
work=${2:-$here/build/release/archive_bench}
mkdir -p "$work"

if [[ ! -f $work/mixed.zip || ! -f $work/small.zip ]]; then
    "$tools/make_bench_archives" "$work"
fi

run() {  # name archive command...: appends "name archive wall-us cpu-us" to the results
    local name=$1 archive=$2
    shift 2
    rm -rf "$work/out"
    mkdir -p "$work/out"
    /usr/bin/time -o "$work/time" -f "%e %U %S" "$@" >/dev/null
    awk -v n=$name -v a=$archive '{ printf "%s %s %d %d\n", n, a, $1 * 1e6, ($2 + $3) * 1e6 }' \
        "$work/time" >>"$work/results"
}

: >"$work/results"
for archive in mixed small; do
    zip=$work/$archive.zip
    # One untimed pass of each, to warm the page cache and check that the trees agree.
    "$tools/extract_archive" "$zip" "$work/check-ours"
    unzip -q -o "$zip" -d "$work/check-unzip"
    diff -r "$work/check-ours" "$work/check-unzip" >/dev/null
    rm -rf "$work/check-ours" "$work/check-unzip"
    for ((i = 0; i < reps; i++)); do
        run ours "$archive" "$tools/extract_archive" "$zip" "$work/out"
        run bsdtar "$archive" bsdtar -xf "$zip" -C "$work/out"
        run unzip "$archive" unzip -q -o "$zip" -d "$work/out"
        run libzip-loop "$archive" "$tools/libzip_loop_extract" "$zip" "$work/out"
    done
done
rm -rf "$work/out"

echo "medians over $reps interleaved runs (archives of $(stat -c %s "$work/mixed.zip") and $(stat -c %s "$work/small.zip") bytes)"
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for archive in mixed small; do
    for tool in ours bsdtar unzip libzip-loop; do
        wall=$(awk -v t=$tool -v a=$archive '$1 == t && $2 == a { print $3 }' "$work/results" | median)
        cpu=$(awk -v t=$tool -v a=$archive '$1 == t && $2 == a { print $4 }' "$work/results" | median)
        echo "$archive $tool $wall $cpu"
    done
done >"$work/medians"
awk '{ wall[$1 " " $2] = $3; cpu[$1 " " $2] = $4
       printf "  %-6s %-12s wall %8.1f ms   cpu %8.1f ms\n", $1, $2, $3 / 1000, $4 / 1000 }
     END {
        split("mixed small", archives, " ")
        for (i = 1; i <= 2; i++) {
            a = archives[i]
            printf "  %s wall: ours/bsdtar %.2f  ours/unzip %.2f  ours/libzip-loop %.2f\n", a,
                wall[a " ours"] / wall[a " bsdtar"], wall[a " ours"] / wall[a " unzip"],
                wall[a " ours"] / wall[a " libzip-loop"]
            printf "  %s cpu:  ours/bsdtar %.2f  ours/unzip %.2f  ours/libzip-loop %.2f\n", a,
                cpu[a " ours"] / cpu[a " bsdtar"], cpu[a " ours"] / cpu[a " unzip"],
                cpu[a " ours"] / cpu[a " libzip-loop"]
        }
     }' "$work/medians"
