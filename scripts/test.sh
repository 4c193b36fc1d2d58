#!/usr/bin/env bash
# Checks the sources' formatting, builds Curatrix and runs the whole test suite twice: in the
# debug build (with the fault sweep) and under AddressSanitizer + UndefinedBehaviorSanitizer
# (any report fails the run); then the tests of the code that starts threads under
# ThreadSanitizer, and tests the Debian package.
# Compiles through ccache when it is installed (see CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."

stage_started=$SECONDS
stage() {
  echo "== $* ($((SECONDS - stage_started)) s so far)"
}

# The sources match the project's .clang-format (scripts/check_format.sh), before anything is
# built.
stage "format"
bash scripts/check_format.sh

for preset in dev asan; do
  stage "$preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j 2
  stage "$preset: tests"
  ctest --preset "$preset" --output-on-failure
done

# Only the thread tests and the layers they use are built here (the preset's target).
stage "tsan: configure and build"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j 2
stage "tsan: tests"
ctest --preset tsan --output-on-failure

# The Debian package: built, checked with lintian, installed, used and purged again (as root
# only; it says so when it skips).
stage "package"
bash scripts/package_test.sh
stage "all passed"
