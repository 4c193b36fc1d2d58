#!/usr/bin/env bash
# The work of a gallery rebuild, counted in instructions rather than timed: 1,000 against
# 10,000 records, the galleries of gallery_rebuild_bench. On a shared machine the wall time
# of a rebuild swings by a fifth from one minute to the next, at either size and not at the
# same moments, so the ratio of two timings swings by more; the instructions a rebuild
# executes do not move at all. The growth they show is the growth of the work itself: work
# that grows faster than the records shows here however noisy the machine, and what the
# timed growth adds on top of it is the price of a model that outgrows the processor's caches.
#
# Each size runs under cachegrind (instruction counts only) with one and with two
# repetitions of the benchmark's three rebuilds; the difference is three warm rebuilds,
# without the setup (writing the records, the first rebuild) and the program's start.
#
#   bench/rebuild_work.sh [gallery_rebuild_bench binary]
# Environment: CACHES=1 also simulates the caches (32 KB first level, 32 MB last level, one
# cache for both threads, no prefetching) and counts the data misses of the last level: the
# memory traffic that the timed growth pays for. Needs valgrind. Takes about five minutes on
# the 2-core machine, twice that with CACHES=1.
#
# Measured when this script was added (the program of commit fb608f2):
#   1,000 records:    946 million instructions per rebuild (946 thousand per record)
#  10,000 records:  9,553 million instructions per rebuild (955 thousand per record) -> 10.10x
# The 1% more per record at 10,000 records came from the records themselves, not from work
# that grows with the gallery: their serial numbers had a digit more, so a record was 0.45%
# larger to read (39,712 bytes against 39,533) and its part of the manifest 0.7% larger to
# write, and a title like "Picture 1234-1-2" no longer fit the 15 characters a string keeps
# inline, so it cost an allocation that "Picture 123-1-2" did not. Per function (cg_diff of
# the runs), the excess was all in allocation, escaping, decoding and copying; lookups, merging
# and the href set did the same work per record at both sizes. With CACHES=1, two runs:
#   1,000 records:  137 and 358 last-level data misses per record
#  10,000 records:  951 per record
# The smaller gallery's models and buffers are about the size of the simulated last level, so
# its count depends on how the two threads happened to interleave; the larger gallery's do not
# fit at all. At 10,000 records the misses fall in the walks through the models: freeing the
# old model about 40%, writing the manifest more than a third, the check for unused files a
# tenth.
# Since then the benchmark writes every serial number with five digits, so that the records
# are the same at both sizes. The program before the writer's look-ahead (f473824) gives
# 960 and 9,579 million instructions per rebuild (9.98x); with it, 958 and 9,588 million
# (10.00x).
set -euo pipefail

bench=${1:-build/release/bench/gallery_rebuild_bench}
if [ ! -x "$bench" ]; then
  echo "no benchmark program at $bench (build the release preset first)" >&2
  exit 1
fi
if ! command -v valgrind >/dev/null; then
  echo "valgrind is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

caches=${CACHES:-0}
if [ "$caches" = 1 ]; then
  # One geometry on every machine, so that the figures compare: 32 KB first level, 32 MB last.
  simulation=(--cache-sim=yes "--I1=32768,8,64" "--D1=32768,8,64" "--LL=33554432,16,64")
else
  simulation=(--cache-sim=no)
fi

# "instructions last-level-data-misses" of a run with the given repetitions of one size.
counts() {
  local records=$1 repetitions=$2
  local out="$work/cachegrind.$records.$repetitions" log="$work/log.$records.$repetitions"
  # The size is chosen here, not inherited: a gallery of another size would be set up and
  # counted too, and one missing from an inherited list would run nothing.
  if ! CURATRIX_REBUILD_RECORDS="$records" valgrind --tool=cachegrind "${simulation[@]}" \
    --cachegrind-out-file="$out" "$bench" --benchmark_repetitions="$repetitions" \
    >"$log" 2>&1 || grep -q "ERROR OCCURRED" "$log"; then
    echo "the rebuild of $records records failed under cachegrind:" >&2
    tail -n 20 "$log" >&2
    return 1
  fi
  awk '/^summary:/ {print $2, ($7 + $10)}' "$out"
}

declare -A instructions misses
for records in 1000 10000; do
  once=$(counts "$records" 1)
  twice=$(counts "$records" 2)
  read -r once_i once_m <<<"$once"
  read -r twice_i twice_m <<<"$twice"
  instructions[$records]=$(((twice_i - once_i) / 3))
  misses[$records]=$(((twice_m - once_m) / 3))
  awk -v n="$records" -v i="${instructions[$records]}" 'BEGIN {
    printf "%6d records: %8.0f million instructions per rebuild (%.0f thousand per record)\n",
      n, i / 1e6, i / n / 1e3 }'
  if [ "$caches" = 1 ]; then
    awk -v m="${misses[$records]}" -v n="$records" 'BEGIN {
      printf "                last-level data misses %.2f million per rebuild (%.0f per record)\n",
        m / 1e6, m / n }'
  fi
done
awk -v a="${instructions[1000]}" -v b="${instructions[10000]}" \
  'BEGIN { printf "growth from 1,000 to 10,000 records: %.2fx\n", b / a }'
