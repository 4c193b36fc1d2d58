#!/usr/bin/env bash
# Builds Curatrix and runs it on the bundled demo content without touching the user's own
# settings or galleries: everything lands in a fresh temporary folder that is printed.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset dev >/dev/null
cmake --build --preset dev -j 2 --target curatrix >/dev/null

work=$(mktemp -d /tmp/curatrix-demo-XXXXXX)
export CURATRIX_SETTINGS="$work/settings.ini"
export CURATRIX_FOLDERS_ROOT="$work/folders"
export CURATRIX_TEMP_DIR="$work/tmp"
mkdir -p "$CURATRIX_TEMP_DIR"

echo "Registering the demo gallery in $work/gallery"
build/dev/app/curatrix /configuration examples/configuration.xml \
  /destination "$work/gallery" /register
echo "Registration record written to $CURATRIX_SETTINGS:"
cat "$CURATRIX_SETTINGS"
