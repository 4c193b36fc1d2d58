#!/usr/bin/env bash
# The run that a fleet makes most often: an unattended /installall on a gallery that is up to
# date, from a web source (nginx on loopback, which answers the catalogue's conditional
# request with 304) against the same run from the source folder itself. Both galleries are
# installed first; then the no-op runs alternate, and the medians are printed with their
# ratio and the bytes the web run received (from nginx's access log). UNCONDITIONAL=1 makes
# nginx ignore conditional requests, so that every web run fetches the whole catalogue, as
# runs did before they asked conditionally.
#
# Measured on the 2-core development machine, quiet, RUNS=31, two rounds each (1,000
# packages, a 70 KB catalogue):
#   asking conditionally:  folder 46.2 / 39.4 ms, web 45.8 / 43.6 ms (0.99x / 1.11x),
#                          182 bytes from the server per run
#   fetching it whole:     folder 39.5 / 52.7 ms, web 39.7 / 52.4 ms (1.00x / 0.99x),
#                          70,349 bytes per run
# On loopback the whole catalogue costs hardly any time; what the conditional request saves
# is the bytes (and, through a cache, the origin's work).
#
#   bench/noop_bench.sh [curatrix binary]
# Environment: RUNS (11), COLLECTIONS (10), PACKAGES (100 per collection), FILES (4),
# FILE_KB (25), WORK (build/release/noop-bench).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$repo/build/release/app/curatrix}
runs=${RUNS:-11}
work=${WORK:-$repo/build/release/noop-bench}
tools=$repo/build/release/bench

(cd "$repo" && cmake --preset release >/dev/null &&
  cmake --build --preset release --target curatrix make_source >/dev/null)
source "$repo/bench/lib/loopback_nginx.sh"

source "$repo/bench/lib/generated_source.sh"
generate_source "$tools/make_source" "$work" "${COLLECTIONS:-10}" "${PACKAGES:-100}" \
  "${FILES:-4}" "${FILE_KB:-25}"
chmod -R a+rX "$work/www"
run=$work/run
trap stop_loopback_nginx EXIT
rm -rf "$run"
mkdir -p "$run"
if [ "${UNCONDITIONAL-}" = 1 ]; then
  export NGINX_SERVER_EXTRA="etag off; if_modified_since off;"
fi
NGINX_ACCESS_LOG=$run/access.log start_loopback_nginx "$run" "$work/www" \
  src/gallery_categories.xml ||
  { echo "nginx did not start:" >&2; cat "$run/error.log" >&2; exit 1; }
url="http://127.0.0.1:$nginx_port/src"

# One machine per kind of source: its gallery, settings and temporary folder.
curatrix() {
  local m=$run/$1
  mkdir -p "$m/tmp" "$m/program"
  env CURATRIX_SETTINGS="$m/settings.ini" CURATRIX_TEMP_DIR="$m/tmp" \
    CURATRIX_FOLDERS_ROOT="$m/root" CURATRIX_PROGRAM_DIR="$m/program" \
    http_proxy= HTTP_PROXY= all_proxy= no_proxy=127.0.0.1 \
    "$binary" /installall /configuration "$source_folder/configuration.xml" \
    /destination "$m/gallery" /source "$2" >"$m/out.log" 2>&1 ||
    { echo "$1 failed:" >&2; cat "$m/out.log" >&2; return 1; }
}
curatrix web "$url"
curatrix folder "$source_folder"

declare -a web_ms folder_ms
before=$(wc -l < "$run/access.log")
for _ in $(seq "$runs"); do
  for kind in web folder; do
    start=$(date +%s%N)
    if [ "$kind" = web ]; then curatrix web "$url"; else curatrix folder "$source_folder"; fi
    elapsed=$(( ($(date +%s%N) - start) / 1000 ))
    if [ "$kind" = web ]; then web_ms+=("$elapsed"); else folder_ms+=("$elapsed"); fi
  done
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
web=$(median "${web_ms[@]}")
folder=$(median "${folder_ms[@]}")
received=$(tail -n +"$((before + 1))" "$run/access.log" | awk '{ sum += $1 } END { print sum + 0 }')
echo "source: $(wc -l < "$source_folder/packages.txt") packages; catalogue $(stat -c %s "$source_folder/gallery_categories.xml") bytes; $runs no-op runs each"
printf 'no-op from the folder %7.1f ms\n' "$(awk -v v="$folder" 'BEGIN { print v / 1000 }')"
printf 'no-op from the web    %7.1f ms  (%.2fx the folder), %d bytes from the server per run\n' \
  "$(awk -v v="$web" 'BEGIN { print v / 1000 }')" "$(awk -v a="$web" -v b="$folder" 'BEGIN { print a / b }')" \
  "$((received / runs))"
