#!/usr/bin/env bash
# Takes the README's screenshots of the desktop windows under Xvfb, in English, French and a
# right-to-left language, into docs/screenshots/. Needs a built dev preset (cmake --build
# --preset dev) and xvfb-run (scripts/install-deps.sh installs it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$root/build/dev/tests/ui/qt/screenshot_tool"
if [ ! -x "$tool" ]; then
  echo "missing $tool: build the dev preset first" >&2
  exit 1
fi
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$tool" "$root/docs/screenshots" "$root/build/dev/app/Languages" "$root/build/dev/demo-source"
