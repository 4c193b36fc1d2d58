#!/usr/bin/env bash
# Fails every file-system call of small curatrix runs in turn (each run fails one call, once,
# with EIO, ENOSPC, EACCES, and EINTR where the call can see it), reruns each undisturbed and
# checks that the exit code told the truth, that the rerun leaves the gallery (or download
# folder), records, settings and temporary folder exactly as a clean run does, that nothing
# else changed and that the failure's cause was named. Scenarios: install from a folder and
# from a web source on 127.0.0.1, an update 1.0 -> 2.0, /uninstall, /downloadall, a
# string-pack-only update, all on sources published from examples/demo. See
# bench/tools/fault_sweep.py for the checks.
#
#   bench/fault_sweep.sh [fault_sweep.py options: --scenarios a,b --errnos EIO,... --stride K]
# Environment: PRESET (dev), WORK (build/<preset>/fault-sweep; a tmpfs such as
# /dev/shm/fault-sweep makes the runs' flushes free and the sweep about twice as fast), STRIDE
# (1: every call), JOBS (2). Prints one line per failing run and a summary; exit code 1 when
# any run failed.
#
# The CI-sized sweep (every 4th call, CURATRIX_FAULT_SWEEP_STRIDE) is the ctest test
# "fault_sweep" (label fault_sweep) of the dev build; the build target fault_sweep_full runs
# this full sweep.
#
# On a quiet 2-core machine, WORK on /dev/shm, dev build: 3,070 calls over the six scenarios,
# so the full sweep is 10,934 faulty runs in 414 s, with 0 failures. The ctest sweep, WORK in
# the build tree, takes about 2.5 minutes.

set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
preset=${PRESET:-dev}
build=$repo/build/$preset

(cd "$repo" && cmake --preset "$preset" >/dev/null &&
  cmake --build "$build" -j2 --target curatrix curatrix-publish curatrix_fault_shim >/dev/null)

exec python3 "$repo/bench/tools/fault_sweep.py" --binary "$build/app/curatrix" \
  --publisher "$build/publish/curatrix-publish" \
  --shim "$build/tests/libcuratrix_fault_shim.so" \
  --demo-tree "$repo/examples/demo" --configuration "$repo/examples/configuration.xml" \
  --work "${WORK:-$build/fault-sweep}" --stride "${STRIDE:-1}" --jobs "${JOBS:-2}" "$@"
