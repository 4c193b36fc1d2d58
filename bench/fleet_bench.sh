#!/usr/bin/env bash
# A fleet behind a caching proxy: nginx on loopback is the origin of a generated source,
# Squid (Debian's package, with the rules of deploy/squid/curatrix.conf) caches in front of
# it, and N simulated machines (each its own gallery, settings and temporary folder) run
# `curatrix /installall` through the cache with http_proxy, MACHINES_AT_ONCE at a time. Then
# all of them run again with nothing to change (the daily run of a fleet that is up to date).
# Printed: the bytes the origin served in each round (from its access log, headers included)
# against the size of the source the machines fetch (catalogue, its signature when there is
# one, packages), and what one machine's no-op run transferred (from Squid's access log).
#
#   bench/fleet_bench.sh [curatrix binary]
# Environment: MACHINES (20), MACHINES_AT_ONCE (4), COLLECTIONS (5), PACKAGES (20 per
# collection), FILES (4), FILE_KB (25), WORK (build/release/fleet-bench).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$repo/build/release/app/curatrix}
machines=${MACHINES:-20}
at_once=${MACHINES_AT_ONCE:-4}
work=${WORK:-$repo/build/release/fleet-bench}
tools=$repo/build/release/bench

(cd "$repo" && cmake --preset release >/dev/null &&
  cmake --build --preset release --target curatrix curatrix-publish make_source >/dev/null)
source "$repo/bench/lib/loopback_nginx.sh"
squid_bin=$(command -v squid || echo /usr/sbin/squid)
[ -x "$squid_bin" ] || { echo "squid is not installed (scripts/install-deps.sh)" >&2; exit 1; }

source "$repo/bench/lib/generated_source.sh"
generate_source "$tools/make_source" "$work" "${COLLECTIONS:-5}" "${PACKAGES:-20}" \
  "${FILES:-4}" "${FILE_KB:-25}"
run=$work/run
squid_pid=""
cleanup() {
  if [ -n "$squid_pid" ] && kill -0 "$squid_pid" 2>/dev/null; then
    kill "$squid_pid"
    wait "$squid_pid" 2>/dev/null || true
  fi
  stop_loopback_nginx
}
trap cleanup EXIT
rm -rf "$run"
mkdir -p "$run/squid"

# The machines' configuration: the source's own, trusting the key that signed the catalogue.
configuration=$run/configuration.xml
rm -f "$source_folder/gallery_categories.xml.sig"
if [ "${UNSIGNED-}" = 1 ]; then
  cp "$source_folder/configuration.xml" "$configuration"
else
  # The generated source is no publisher's, so the catalogue is signed as curatrix-publish
  # signs: Ed25519 over its exact bytes, one line of base64.
  "$repo/build/release/publish/curatrix-publish" --new-key "$run/key" >/dev/null
  openssl pkeyutl -sign -rawin -inkey "$run/key.key" -in "$source_folder/gallery_categories.xml" |
    base64 -w 0 > "$source_folder/gallery_categories.xml.sig"
  echo >> "$source_folder/gallery_categories.xml.sig"
  sed "s|^\(\s*<Gallery [^>]*>\)\$|\1<TrustedKey>$(cat "$run/key.pub")</TrustedKey>|" \
    "$source_folder/configuration.xml" > "$configuration"
  grep -q '<TrustedKey>' "$configuration" || { echo "no TrustedKey in $configuration" >&2; exit 1; }
fi
chmod -R a+rX "$work/www"

NGINX_ACCESS_LOG=$run/origin-access.log start_loopback_nginx "$run" "$work/www" \
  src/gallery_categories.xml ||
  { echo "nginx did not start:" >&2; cat "$run/error.log" >&2; exit 1; }
url="http://127.0.0.1:$nginx_port/src"

# Squid with the deployment's caching rules, its own cache folder, logs and port; as root it
# runs as the proxy user, which must own its folder.
squid_port=$((20000 + RANDOM % 20000))
grep -v '^cache_dir' "$repo/deploy/squid/curatrix.conf" > "$run/squid/curatrix.conf"
cat > "$run/squid/squid.conf" <<CONF
http_port 127.0.0.1:$squid_port
pid_filename $run/squid/squid.pid
cache_log $run/squid/cache.log
access_log stdio:$run/squid/access.log squid
cache_store_log none
coredump_dir $run/squid
shutdown_lifetime 1 seconds
http_access allow localhost
http_access deny all
include $run/squid/curatrix.conf
cache_dir ufs $run/squid/cache 2000 16 256
CONF
if [ "$(id -u)" -eq 0 ]; then
  echo "cache_effective_user proxy" >> "$run/squid/squid.conf"
  chown -R proxy: "$run/squid"
fi
"$squid_bin" -z -N -f "$run/squid/squid.conf" 2>>"$run/squid/start.log"
"$squid_bin" -N -f "$run/squid/squid.conf" 2>>"$run/squid/start.log" &
squid_pid=$!
for _ in $(seq 100); do
  if curl -s -o /dev/null -x "http://127.0.0.1:$squid_port" "$url/gallery_categories.xml"; then
    break
  fi
  kill -0 "$squid_pid" 2>/dev/null || { cat "$run/squid/start.log" "$run/squid/cache.log" >&2; exit 1; }
  sleep 0.1
done
# The probes above are not part of any round.
: > "$run/origin-access.log"

# What the machines fetch: the catalogue, its signature when the source has one, the packages.
source_bytes=0
for name in gallery_categories.xml gallery_categories.xml.sig $(cat "$source_folder/packages.txt"); do
  if [ -f "$source_folder/$name" ]; then
    source_bytes=$((source_bytes + $(stat -c %s "$source_folder/$name")))
  fi
done

machine() {
  local m=$run/machines/$1
  mkdir -p "$m/tmp" "$m/program"
  env CURATRIX_SETTINGS="$m/settings.ini" CURATRIX_TEMP_DIR="$m/tmp" \
    CURATRIX_FOLDERS_ROOT="$m/root" CURATRIX_PROGRAM_DIR="$m/program" \
    http_proxy="http://127.0.0.1:$squid_port" HTTP_PROXY= all_proxy= no_proxy= NO_PROXY= \
    "$binary" /installall /configuration "$configuration" \
    /destination "$m/gallery" /source "$url" >"$m/out.log" 2>&1 ||
    { echo "machine $1 failed:" >&2; cat "$m/out.log" >&2; return 1; }
}
export -f machine
export run squid_port binary configuration url

# Prints the bytes that the origin served since the given line of its access log.
origin_bytes_since() {
  tail -n +"$(($1 + 1))" "$run/origin-access.log" | awk '{ sum += $1 } END { print sum + 0 }'
}
log_lines() { wc -l < "$1"; }

round() {
  local name=$1 origin_start squid_start started
  origin_start=$(log_lines "$run/origin-access.log")
  squid_start=$(log_lines "$run/squid/access.log")
  started=$(date +%s%N)
  seq "$machines" | xargs -P "$at_once" -I{} bash -c 'machine {}'
  local ms=$(( ($(date +%s%N) - started) / 1000000 ))
  local origin
  origin=$(origin_bytes_since "$origin_start")
  # Squid's native log: the fifth field is the bytes it sent to the machine.
  local client
  client=$(tail -n +"$((squid_start + 1))" "$run/squid/access.log" | awk '{ sum += $5 } END { print sum + 0 }')
  local requests
  requests=$(( $(log_lines "$run/squid/access.log") - squid_start ))
  printf '%-8s %3d machines in %6d ms: origin served %10d bytes (%.3fx the source), ' \
    "$name" "$machines" "$ms" "$origin" "$(awk -v a="$origin" -v b="$source_bytes" 'BEGIN { print a / b }')"
  printf 'the cache %d requests, %d bytes per machine\n' "$requests" "$((client / machines))"
  eval "${name}_origin=$origin"
}

echo "source: $(wc -l < "$source_folder/packages.txt") packages, $source_bytes bytes; $machines machines, $at_once at a time"
round first
for i in $(seq "$machines"); do
  records=$(find "$run/machines/$i/gallery/Uninstall" -name 'imsmanifest*.xml' | wc -l)
  [ "$records" -eq "$(wc -l < "$source_folder/packages.txt")" ] ||
    { echo "machine $i has $records records" >&2; exit 1; }
done
round noop
printf 'no-op round: %d bytes of origin traffic per machine\n' "$((noop_origin / machines))"
