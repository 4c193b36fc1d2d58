#!/usr/bin/env bash
# Fails when a C or C++ source of the repository does not match .clang-format, naming each
# file that differs; `clang-format -i FILE` formats one. Only files under version control are
# checked, so build trees and generated files are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-format >/dev/null || {
  echo "clang-format is missing: run scripts/install-deps.sh" >&2
  exit 1
}
mapfile -t sources < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
unformatted=()
for source in "${sources[@]}"; do
  clang-format --dry-run --Werror "$source" >/dev/null 2>&1 || unformatted+=("$source")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "These files do not match .clang-format (clang-format -i FILE formats one):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "formatting ok: ${#sources[@]} files"
