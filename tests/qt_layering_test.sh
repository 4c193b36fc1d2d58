#!/usr/bin/env bash
# Fails when a file outside ui/qt (and the program's main and the desktop tests) includes a
# header of ui/qt or of Qt: the toolkit stays behind the front-end interfaces.
set -euo pipefail
root=${1:?source folder}
cd "$root"
violations=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](ui/qt/|Q[A-Z][A-Za-z]*[">]|Qt[A-Za-z]*/)' \
    --include='*.h' --include='*.cpp' --include='*.hpp' --include='*.cc' \
    platform formats engine i18n ui app tests bench fuzz examples 2>/dev/null |
    grep -vE '^(ui/qt/|app/main/|tests/ui/qt/)' || true)
if [ -n "$violations" ]; then
    echo "Only ui/qt, app/main and tests/ui/qt may include ui/qt or Qt headers:" >&2
    echo "$violations" >&2
    exit 1
fi
# The libraries below the front end must not link the toolkit either.
if grep -nE 'Qt6::' platform/CMakeLists.txt formats/CMakeLists.txt engine/CMakeLists.txt \
    i18n/CMakeLists.txt ui/CMakeLists.txt 2>/dev/null; then
    echo "Only ui/qt/CMakeLists.txt may link Qt." >&2
    exit 1
fi
echo "layering ok"
