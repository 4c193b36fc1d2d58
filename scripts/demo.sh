#!/usr/bin/env bash
# Builds Curatrix (the dev preset) and installs the bundled demo content with "installall"
# into the demo's own folder, build/dev/demo, without touching the user's own settings or
# galleries. Each run starts that folder afresh; `rm -rf build/dev/demo` removes it.
#
#   bash scripts/demo.sh            build, then install every demo collection
#   bash scripts/demo.sh --window   build, then open the main window over the demo source,
#                                   with the same settings and gallery (needs a display)
set -euo pipefail

usage() {
  sed -n '2,8s/^# \{0,1\}//p' "$0"
}

window=0
case "${1-}" in
  '') ;;
  --window) window=1 ;;
  -h | --help)
    usage
    exit 0
    ;;
  *)
    echo "demo.sh: unknown argument '$1'" >&2
    usage >&2
    exit 2
    ;;
esac
[ $# -le 1 ] || {
  echo "demo.sh: one argument at most" >&2
  exit 2
}

started_in=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# The commands the demo prints work as written from where it was started: relative to the
# repository when started there, absolute otherwise.
shown() {
  local path=$1
  [ "$started_in" = "$root" ] || path="$root/$1"
  printf '%q' "$path"
}

# The window needs a display, which is checked before minutes of building.
if [ "$window" -eq 1 ] && [ -z "${DISPLAY-}" ] && [ -z "${WAYLAND_DISPLAY-}" ]; then
  echo "demo.sh --window needs a display (DISPLAY or WAYLAND_DISPLAY); without one, run it" \
    "under Xvfb: xvfb-run -a bash $(shown scripts/demo.sh) --window" >&2
  exit 1
fi

SECONDS=0
elapsed() { echo "$((SECONDS / 60)) min $((SECONDS % 60)) s"; }
finished=0
on_exit() {
  local status=$?
  if [ "$finished" -eq 0 ] && [ "$status" -ne 0 ]; then
    echo "== demo FAILED (exit code $status) after $(elapsed); the cause is above" >&2
  fi
}
trap on_exit EXIT

program=build/dev/app/curatrix
source_folder=build/dev/demo-source
demo=build/dev/demo

echo "== Configuring the dev build (build/dev)"
configure_log=$(mktemp)
if ! cmake --preset dev >"$configure_log" 2>&1; then
  cat "$configure_log" >&2
  rm -f "$configure_log"
  exit 1
fi
rm -f "$configure_log"
echo "== Building the program and the demo source (the first build takes several minutes)"
# The window is the desktop program's, which the program beside it hands the run to.
targets=(curatrix demo_source)
if [ "$window" -eq 1 ]; then targets+=(curatrix-gui); fi
cmake --build --preset dev -j 2 --target "${targets[@]}"
echo "== Built after $(elapsed)"

# The demo's folder: the settings (user and machine values in one file), the folders the
# program would otherwise take from the system and the home folder, its temporary files and
# the gallery.
settings="$demo/settings.ini"
gallery="$demo/gallery"
export CURATRIX_SETTINGS="$root/$settings"
export CURATRIX_FOLDERS_ROOT="$root/$demo/folders"
export CURATRIX_TEMP_DIR="$root/$demo/tmp"

prepare_demo_folder() {
  rm -rf "$demo"
  mkdir -p "$CURATRIX_TEMP_DIR"
  # The installed copy of the program that the gallery registration names (AppPath), as the
  # package installs it: a link to the program the demo runs.
  local copy="$CURATRIX_FOLDERS_ROOT/common-files/Orvan Technologies Inc/Gallery"
  mkdir -p "$copy"
  ln -s "$root/$program" "$copy/curatrix"
  # The authoring application's installed version, which the window checks before it opens
  # (a site's machine settings hold it); without it the window first asks whether to go on.
  cat >"$settings" <<'EOF'
[HKEY_LM\Software\Orvan Technologies Inc.\Orvan Reded Software\Install Information]
Inkfolio Version=9.5.0.0
EOF
}

if [ "$window" -eq 1 ]; then
  # The window works on the gallery that the demo installed, when there is one.
  [ -f "$settings" ] || prepare_demo_folder
  echo "== Opening the main window over $source_folder (gallery: the one registered in $settings," \
    "else the demo's default gallery)"
  status=0
  "$program" /source "$source_folder" || status=$?
  finished=1
  echo "== The window closed with exit code $status after $(elapsed)"
  exit "$status"
fi

prepare_demo_folder
echo "== Installing every demo collection from $source_folder into $gallery"
"$program" /installall /source "$source_folder" /destination "$root/$gallery"

echo
echo "== Installed content files"
(cd "$gallery" && find . -path ./Uninstall -prune -o -type f ! -name imsmanifest.xml -print | sort)
echo
echo "== Records of installed packages: $(find "$gallery/Uninstall" -name 'imsmanifest*.xml' | wc -l)"
echo "== Settings ($settings): the gallery registration and the authoring application's version"
cat "$settings"

app_path=$(sed -n 's/^AppPath=//p' "$settings" | head -n 1)
if [ "$(readlink -f "$app_path")" != "$root/$program" ]; then
  echo "== demo FAILED: the registration's AppPath '$app_path' is not the program the demo ran" >&2
  exit 1
fi

finished=1
cat <<EOF

== Done in $(elapsed). The demo's folder is $(shown "$demo") (each run of the demo starts it
   afresh; rm -rf $(shown "$demo") removes it):
     gallery   $(shown "$gallery")
     settings  $(shown "$settings")
== Try next:
     $(shown "$program") --list /source $(shown "$source_folder") /destination $(shown "$gallery")
     bash $(shown scripts/demo.sh) --window
EOF
