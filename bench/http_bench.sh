#!/usr/bin/env bash
# Download speed of DownloadUrlToFile against the curl command, side by side in one run,
# from an nginx on loopback that this script starts with its own configuration, pid file
# and temporary folders (as root or not):
#   - one large file (default 500 MB): throughput of each, and ours / curl's;
#   - many small files (default 1,000 of 50 KB) fetched one after the other: the time of
#     bench/tools/download_files and of one `curl -K list` invocation, and ours / curl's.
# Each measurement is repeated (default 5 times, alternating the tools); medians are shown.
#
#   bench/http_bench.sh [download_files binary]
# Environment: RUNS, BIG_MB, SMALL_COUNT, SMALL_KB; TMPDIR chooses where the served and the
# downloaded files live (for example /dev/shm to leave the disk out).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$repo/build/release/bench/download_files}
runs=${RUNS:-5}
big_mb=${BIG_MB:-500}
small_count=${SMALL_COUNT:-1000}
small_kb=${SMALL_KB:-50}

if [ ! -x "$tool" ]; then
  (cd "$repo" && cmake --preset release >/dev/null && cmake --build --preset release --target download_files >/dev/null)
fi
[ -x "$tool" ] || { echo "no download_files program at $tool" >&2; exit 1; }
source "$repo/bench/lib/loopback_nginx.sh"
command -v curl >/dev/null || { echo "curl is not installed (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/http-bench.XXXXXX")
cleanup() {
  stop_loopback_nginx
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www/small" "$work/tmp" "$work/out"
chmod 755 "$work" "$work/www" "$work/www/small"
head -c "$((big_mb * 1024 * 1024))" /dev/urandom > "$work/www/big.bin"
head -c "$((small_count * small_kb * 1024))" /dev/urandom > "$work/small.all"
split -a 4 -d -b "$((small_kb * 1024))" --additional-suffix=.bin "$work/small.all" "$work/www/small/f"
rm "$work/small.all"
chmod -R a+r "$work/www"

start_loopback_nginx "$work" "$work/www" small/f0000.bin ||
  { echo "nginx did not start:" >&2; cat "$work/error.log" >&2; exit 1; }
base="http://127.0.0.1:$nginx_port"

: > "$work/small.urls"
: > "$work/small.curl"
for f in "$work"/www/small/*.bin; do
  name=$(basename "$f")
  echo "$base/small/$name" >> "$work/small.urls"
  printf 'url = "%s"\noutput = "%s"\n' "$base/small/$name" "$work/out/$name" >> "$work/small.curl"
done
echo "$base/big.bin" > "$work/big.urls"

# Seconds taken by a command, with the output folder emptied before.
timed() {
  rm -rf "$work/out" && mkdir -p "$work/out"
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null || { echo "failed: $*" >&2; return 1; }
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 ))"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

big_ours=(); big_curl=(); small_ours=(); small_curl=()
for i in $(seq "$runs"); do
  big_curl+=("$(timed curl -s -f -o "$work/out/big.bin" "$base/big.bin")")
  big_ours+=("$(timed "$tool" "$work/out" "$work/big.urls")")
  small_curl+=("$(timed curl -s -f -K "$work/small.curl")")
  small_ours+=("$(timed "$tool" "$work/out" "$work/small.urls")")
done
# The files that download_files wrote must be the served ones, byte for byte.
diff -r -q "$work/out" "$work/www/small" > /dev/null || { echo "small files differ" >&2; exit 1; }
rm -rf "$work/out" && mkdir -p "$work/out"
"$tool" "$work/out" "$work/big.urls" > /dev/null
cmp -s "$work/out/big.bin" "$work/www/big.bin" || { echo "large file differs" >&2; exit 1; }

mb=$(( big_mb ))
bc_=$(printf '%s\n' "${big_curl[@]}" | median)
bo=$(printf '%s\n' "${big_ours[@]}" | median)
sc=$(printf '%s\n' "${small_curl[@]}" | median)
so=$(printf '%s\n' "${small_ours[@]}" | median)
awk -v mb="$mb" -v bc="$bc_" -v bo="$bo" -v sc="$sc" -v so="$so" -v n="$small_count" -v kb="$small_kb" -v runs="$runs" 'BEGIN {
  printf "medians of %d runs\n", runs
  printf "large file (%d MB): curl %.0f MB/s, DownloadUrlToFile %.0f MB/s, throughput ratio ours/curl %.2f (goal >= 0.90)\n", mb, mb / (bc / 1e6), mb / (bo / 1e6), bc / bo
  printf "%d files of %d KB: curl -K %.3f s, download_files %.3f s, time ratio ours/curl %.2f (goal <= 1.00)\n", n, kb, sc / 1e6, so / 1e6, so / sc
}'
