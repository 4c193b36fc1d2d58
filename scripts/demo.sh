#!/usr/bin/env bash
# Builds Curatrix and installs the bundled demo content with "installall", without touching
# the user's own settings or galleries: everything lands in a fresh temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset dev >/dev/null
cmake --build --preset dev -j 2 --target curatrix demo_source >/dev/null

work=$(mktemp -d /tmp/curatrix-demo-XXXXXX)
export CURATRIX_SETTINGS="$work/settings.ini"
export CURATRIX_FOLDERS_ROOT="$work/folders"
export CURATRIX_TEMP_DIR="$work/tmp"
mkdir -p "$CURATRIX_TEMP_DIR"
gallery="$work/gallery"

echo "== Installing every demo collection from build/dev/demo-source into $gallery"
build/dev/app/curatrix /installall /configuration examples/configuration.xml \
  /source build/dev/demo-source /destination "$gallery"

echo
echo "== Installed content files"
(cd "$gallery" && find . -path ./Uninstall -prune -o -type f ! -name imsmanifest.xml -print | sort)
echo
echo "== Records of installed packages: $(ls "$gallery/Uninstall"/imsmanifest*.xml | wc -l)"
echo "== Gallery registration ($CURATRIX_SETTINGS):"
cat "$CURATRIX_SETTINGS"
