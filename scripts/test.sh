#!/usr/bin/env bash
# Builds Curatrix and runs the whole test suite twice: in the debug build and under
# AddressSanitizer + UndefinedBehaviorSanitizer (any report fails the run).
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in dev asan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j 2
  echo "== $preset: tests"
  ctest --preset "$preset" --output-on-failure
done
