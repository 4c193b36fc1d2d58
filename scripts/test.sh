#!/usr/bin/env bash
# Builds Curatrix and runs the whole test suite twice: in the debug build and under
# AddressSanitizer + UndefinedBehaviorSanitizer (any report fails the run), then tests the
# Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in dev asan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j 2
  echo "== $preset: tests"
  ctest --preset "$preset" --output-on-failure
done

# The Debian package: built, checked with lintian, installed, used and purged again (as root
# only; it says so when it skips).
echo "== package"
bash scripts/package_test.sh
