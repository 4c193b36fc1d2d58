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
# The CI-sized sweep (every 25th call) is the ctest test "fault_sweep" (label fault_sweep);
# the build target fault_sweep_full runs this full sweep.
#
# Measured on the 2-core development machine, WORK on /dev/shm, dev build: about 3,000 calls
# over the six scenarios, so the full sweep is about 10,700 faulty runs (about 55 minutes).
# Before the fixes that came with it, STRIDE=50 failed 45 of 223 runs. STRIDE=3 (3,585 runs,
# 12 minutes) then failed 76: 38 in /uninstall, 17 in /downloadall, 21 in the others. The
# download-mode and gallery-marker faults were fixed after that run (downloadall at STRIDE=3:
# 468 runs, 0 failures). After the fixes for unreadable settings, the end of /uninstall,
# unreadable source and catalogue copy, archive read errors, the configuration's stat and the
# mode of downloaded files, STRIDE=3 over all six scenarios (about 3,600 runs, 6 to 8
# minutes) fails only in /uninstall: a journal or lock in Uninstall/ that cannot be deleted
# (ClearRunUnfinished and the lock keep their cause to themselves) fails the run with
# "Directory not empty" rather than the first cause; and a run that cannot remove its own
# work folder exits 0, after which the rerun finds nothing registered and ends with 1
# (though it removes the folder).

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
