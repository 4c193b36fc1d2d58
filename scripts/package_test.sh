#!/usr/bin/env bash
# Builds the two Debian packages, curatrix (the program without windows, free of Qt) and
# curatrix-gui (its desktop program), and tests them on this machine: the build prints no
# compiler warning, lintian finds nothing to warn about in either package, the desktop entry,
# the AppStream metadata and the manual pages are checked. curatrix is installed alone: it
# links no Qt library and depends on none, its program installs the demo content into a
# temporary gallery, an unprivileged user is told plainly that the machine-wide gallery is
# not theirs to write, an interactive mode says that the installation has no windows, and
# the scheduled update's service and timer pass systemd-analyze verify and are not enabled.
# Then curatrix-gui is added: its files are checked, and with a (virtual) display curatrix
# hands a run to it, which shows the progress window. Both packages are purged again,
# leaving nothing behind that they installed.
#
# It installs packages, so everything after the checks of the source files runs only as root
# and only where no curatrix package is installed already; otherwise it says why it skips
# and ends with 0.
set -euo pipefail
cd "$(dirname "$0")/.."

skip() {
  echo "== package test SKIPPED: $*"
  exit 0
}
fail() {
  echo "package test FAILED: $*" >&2
  exit 1
}

# The desktop entry, the AppStream metadata and the manual pages are checked everywhere.
echo "== desktop entry, AppStream metadata and manual pages"
desktop-file-validate packaging/curatrix.desktop
appstreamcli validate --no-net packaging/org.curatrix.Curatrix.metainfo.xml
check_manual_page() {
  local warnings
  # How lintian renders a manual page: the formatter's warnings are its complaints.
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" \
    2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "the manual page $1 renders with warnings: $warnings"
}
check_manual_page packaging/curatrix.1
check_manual_page packaging/curatrix-publish.1

[ "$(id -u)" -eq 0 ] || skip "it installs a package on this machine and must run as root"
command -v dpkg >/dev/null || skip "dpkg is missing (not a Debian system)"
for package in curatrix curatrix-gui; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    skip "a $package package is installed here already; the test does not replace it"
  fi
done

echo "== packages: configure, build and pack"
cmake --preset package >/dev/null
# The optimised build must be free of warnings. Only what is compiled in this run is seen
# (a compiler cache replays the warnings of what it serves).
build_log=$(mktemp)
cmake --build --preset package -j 2 2>&1 | tee "$build_log"
if grep -q 'warning:' "$build_log"; then
  grep 'warning:' "$build_log" >&2
  rm -f "$build_log"
  fail "the package build printed compiler warnings (above)"
fi
rm -f "$build_log"
rm -f build/package/curatrix_*.deb build/package/curatrix-gui_*.deb
cpack --preset deb >/dev/null
one_deb() {
  local debs=(build/package/"$1"_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single $1_*.deb"
  echo "${debs[0]}"
}
deb=$(one_deb curatrix)
gui_deb=$(one_deb curatrix-gui)
for package_file in "$deb" "$gui_deb"; do
  echo "$package_file"
  dpkg-deb --field "$package_file" Package Version Depends
done
version=$(dpkg-deb --field "$deb" Version)
# A server installs curatrix without any Qt library; the desktop program comes only with
# curatrix-gui, which needs the program of its own version.
if dpkg-deb --field "$deb" Depends | grep -qi qt; then
  fail "curatrix depends on Qt: $(dpkg-deb --field "$deb" Depends)"
fi
listing=$(dpkg-deb --fsys-tarfile "$deb" | tar -t)
if grep -q 'curatrix-gui\|applications/\|metainfo/\|icons/' <<<"$listing"; then
  fail "curatrix holds files of the desktop program"
fi
gui_depends=$(dpkg-deb --field "$gui_deb" Depends)
grep -qF "curatrix (= $version)" <<<"$gui_depends" ||
  fail "curatrix-gui does not depend on curatrix (= $version): $gui_depends"

echo "== lintian"
# Errors and warnings fail the run; the informational tags are printed.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" "$gui_deb"

work=$(mktemp -d /tmp/curatrix-package-XXXXXX)
installed=()
cleanup() {
  if [ ${#installed[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${installed[@]}" >/dev/null 2>&1 ||
      dpkg --purge "${installed[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Every path the packages hold, and which of them were there before they came.
for package_file in "$deb" "$gui_deb"; do
  dpkg-deb --fsys-tarfile "$package_file" | tar -t
done | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$' | sort -u >"$work/contents"
while IFS= read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done <"$work/contents" >"$work/present-before"

install_package() {
  installed+=("$1")
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "./$2" \
    >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install ./$2 failed"; }
}

echo "== install curatrix alone"
install_package curatrix "$deb"

echo "== no Qt library in the programs"
for program in /usr/bin/curatrix /usr/bin/curatrix-publish; do
  libraries=$(ldd "$program") || fail "ldd $program failed"
  echo "ldd $program:"
  echo "$libraries"
  if grep -qi qt <<<"$libraries"; then fail "$program links a Qt library"; fi
done
[ ! -e /usr/lib/curatrix/curatrix-gui ] || fail "curatrix alone installed the desktop program"

echo "== installed manual pages"
check_manual_page /usr/share/man/man1/curatrix.1.gz
check_manual_page /usr/share/man/man1/curatrix-publish.1.gz

echo "== the scheduled update"
units=(/lib/systemd/system/curatrix-update.service /lib/systemd/system/curatrix-update.timer)
for unit in "${units[@]}"; do
  [ -f "$unit" ] || fail "the package installed no $unit"
done
grep -qxF 'ExecStart=/usr/bin/curatrix /installall --json' "${units[0]}" ||
  fail "${units[0]} does not run /usr/bin/curatrix /installall --json"
systemd-analyze verify "${units[@]}" || fail "systemd-analyze verify ${units[*]} failed"
# Installed, not enabled: an administrator enables the timer.
[ ! -e /etc/systemd/system/timers.target.wants/curatrix-update.timer ] ||
  fail "the package enabled curatrix-update.timer"

echo "== installed programs"
/usr/bin/curatrix --version
/usr/bin/curatrix --version | grep -q '^curatrix ' || fail "curatrix --version printed no version"
/usr/bin/curatrix-publish --version >/dev/null || fail "curatrix-publish --version failed"

# Everything the runs write goes to the temporary folder; the program itself, its
# configuration and the common-files folder are the installed ones.
mkdir -p "$work/tmp" "$work/home"
settings="$work/settings.ini"
run_curatrix() {
  env HOME="$work/home" CURATRIX_SETTINGS="$settings" CURATRIX_TEMP_DIR="$work/tmp" \
    CURATRIX_COMMON_APPDATA_DIR="$work/common-appdata" CURATRIX_APPDATA_DIR="$work/appdata" \
    CURATRIX_LOCAL_APPDATA_DIR="$work/local-appdata" CURATRIX_DOCUMENTS_DIR="$work/documents" \
    LC_ALL=C.UTF-8 "$@"
}

# No display: the run reports on the console.
gallery="$work/gallery"
status=0
run_curatrix env -u DISPLAY -u WAYLAND_DISPLAY \
  /usr/bin/curatrix /installall /source /usr/share/curatrix/demo /destination "$gallery" ||
  status=$?
[ "$status" -eq 0 ] || fail "installall of the demo ended with $status"
records=$(find "$gallery/Uninstall" -name 'imsmanifest*.xml' | wc -l)
[ "$records" -gt 0 ] || fail "installall wrote no record in $gallery/Uninstall"
[ -f "$gallery/imsmanifest.xml" ] || fail "installall wrote no gallery manifest"
echo "records written: $records"

echo "== an interactive mode without the desktop program"
# Whether a display is named or not, the windows are missing, and the run says so.
no_windows="The update mode needs windows, which this build of Curatrix does not have (the package curatrix-gui adds them); the unattended modes (see --help) work without them."
for display in "DISPLAY=:97" "DISPLAY="; do
  status=0
  message=$(run_curatrix env -u WAYLAND_DISPLAY "$display" /usr/bin/curatrix /update 2>&1) ||
    status=$?
  echo "$display: $message"
  [ "$status" -eq 1 ] || fail "/update without the desktop program ($display) ended with $status"
  [ "$message" = "$no_windows" ] || fail "/update without the desktop program did not say: $no_windows"
done

echo "== the machine-wide default gallery"
default_gallery="/var/lib/curatrix/Orvan Technologies Inc/Lesson Trove"
[ -d "$default_gallery" ] || fail "the package made no default gallery $default_gallery"
owner_mode=$(stat -c '%U:%G %a' "$default_gallery")
[ "$owner_mode" = "root:root 755" ] || fail "the default gallery is $owner_mode, not root:root 755"
# An unprivileged user who gives no /destination is told why the run cannot go on, and what
# to do, with nothing else of the run in the way.
chmod 711 "$work"
nobody="$work/nobody"
mkdir -p "$nobody/tmp"
chown -R 65534:65534 "$nobody"
status=0
message=$(env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C.UTF-8 HOME="$nobody" \
  CURATRIX_SETTINGS="$nobody/settings.ini" CURATRIX_TEMP_DIR="$nobody/tmp" \
  setpriv --reuid=65534 --regid=65534 --clear-groups \
  /usr/bin/curatrix /installall /source /usr/share/curatrix/demo 2>&1) || status=$?
echo "$message"
[ "$status" -eq 1 ] || fail "installall by an unprivileged user into $default_gallery ended with $status"
expected="The gallery $default_gallery cannot be written by this user: Permission denied; run it as an administrator or give /destination"
grep -qxF "$expected" <<<"$message" || fail "the unprivileged run did not say: $expected"
[ -z "$(ls -A "$default_gallery")" ] || fail "the unprivileged run left files in $default_gallery"

echo "== gallery registration"
cat "$settings"
registered() { sed -n "s/^$1=//p" "$settings" | head -n 1; }
check_registration() {
  local app_path manifest
  app_path=$(registered AppPath)
  manifest=$(registered ImsManifestXml)
  case "$app_path" in /usr/*) ;; *) fail "AppPath is not below /usr: '$app_path'" ;; esac
  [ -x "$app_path" ] || fail "AppPath names no installed program: $app_path"
  [ "$(readlink -f "$app_path")" = /usr/lib/curatrix/curatrix ] ||
    fail "AppPath $app_path is not the installed program"
  [ "$manifest" = "$1/imsmanifest.xml" ] || fail "ImsManifestXml is '$manifest'"
}
check_registration "$gallery"
definition="/usr/lib/Orvan Technologies Inc/Orvan Product Update/Curatrix.xml"
[ -f "$definition" ] || fail "no installed product definition at $definition"

echo "== add curatrix-gui"
install_package curatrix-gui "$gui_deb"
[ -x /usr/lib/curatrix/curatrix-gui ] || fail "curatrix-gui installed no desktop program"
desktop-file-validate /usr/share/applications/curatrix.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.curatrix.Curatrix.metainfo.xml
[ -f /usr/share/icons/hicolor/scalable/apps/curatrix.svg ] || fail "curatrix-gui installed no icon"
libraries=$(ldd /usr/lib/curatrix/curatrix-gui) || fail "ldd /usr/lib/curatrix/curatrix-gui failed"
grep -q libQt6Widgets <<<"$libraries" || fail "the desktop program does not link Qt Widgets"

# Without a display an interactive mode now asks for one, as the desktop program would.
status=0
message=$(run_curatrix env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/curatrix /update 2>&1) ||
  status=$?
echo "$message"
[ "$status" -eq 1 ] || fail "/update without a display ended with $status"
[ "$message" = "The update mode needs a display; the unattended modes (see --help) work without one." ] ||
  fail "/update without a display did not ask for one"

# With a display, curatrix hands the run to the desktop program: the progress window
# instead of the console line, and the registration still names curatrix.
if command -v xvfb-run >/dev/null; then
  windowed="$work/windowed"
  status=0
  output=$(run_curatrix xvfb-run -a env QT_QPA_PLATFORM= /usr/bin/curatrix /installall \
    /source /usr/share/curatrix/demo /destination "$windowed" 2>&1) || status=$?
  [ "$status" -eq 0 ] || { echo "$output"; fail "installall on a display ended with $status"; }
  if grep -q '% Installing' <<<"$output"; then
    echo "$output"
    fail "installall on a display showed the console progress, not the desktop program's window"
  fi
  [ -f "$windowed/imsmanifest.xml" ] || fail "installall on a display wrote no gallery manifest"
  check_registration "$windowed"
  echo "installall on a display: the desktop program's window, registration $(registered AppPath)"
else
  echo "xvfb-run is missing: the run on a display is not tried"
fi

echo "== purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq curatrix-gui curatrix >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get purge curatrix-gui curatrix failed"; }
installed=()
left=()
while IFS= read -r path; do
  if { [ -e "$path" ] || [ -L "$path" ]; } && ! grep -qxF "$path" "$work/present-before"; then
    left+=("$path")
  fi
done <"$work/contents"
[ ${#left[@]} -eq 0 ] || fail "left behind after purge: ${left[*]}"
echo "== package test passed"
