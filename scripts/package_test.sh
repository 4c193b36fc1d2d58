#!/usr/bin/env bash
# Builds the Debian package and tests it on this machine: the build prints no compiler
# warning, lintian finds nothing to warn about, the desktop entry, the AppStream metadata and
# the manual pages are checked; the package is installed, the installed program installs the
# demo content into a temporary gallery, an unprivileged user is told plainly that the
# machine-wide gallery is not theirs to write, and the package is purged again, leaving
# nothing behind that it installed.
#
# It installs a package, so everything after the checks of the source files runs only as root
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
if dpkg-query -W -f='${Status}' curatrix 2>/dev/null | grep -q 'ok installed'; then
  skip "a curatrix package is installed here already; the test does not replace it"
fi

echo "== package: configure, build and pack"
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
rm -f build/package/curatrix_*.deb
cpack --preset deb >/dev/null
debs=(build/package/curatrix_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single curatrix_*.deb"
deb=${debs[0]}
echo "$deb"
dpkg-deb --field "$deb" Package Version Depends

echo "== lintian"
# Errors and warnings fail the run; the informational tags are printed.
lintian --fail-on error,warning --tag-display-limit 0 "$deb"

work=$(mktemp -d /tmp/curatrix-package-XXXXXX)
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq curatrix >/dev/null 2>&1 ||
      dpkg --purge curatrix >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Every path the package holds, and which of them were there before it came.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$' \
  >"$work/contents"
while IFS= read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done <"$work/contents" >"$work/present-before"

echo "== install"
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "./$deb" \
  >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install ./$deb failed"; }

echo "== installed desktop entry, AppStream metadata and manual pages"
desktop-file-validate /usr/share/applications/curatrix.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.curatrix.Curatrix.metainfo.xml
check_manual_page /usr/share/man/man1/curatrix.1.gz
check_manual_page /usr/share/man/man1/curatrix-publish.1.gz

echo "== installed programs"
/usr/bin/curatrix --version
/usr/bin/curatrix --version | grep -q '^curatrix ' || fail "curatrix --version printed no version"
/usr/bin/curatrix-publish --version >/dev/null || fail "curatrix-publish --version failed"

# Everything the run writes goes to the temporary folder; the program itself, its
# configuration and the common-files folder are the installed ones. No display: the run
# reports on the console.
mkdir -p "$work/tmp" "$work/home"
gallery="$work/gallery"
settings="$work/settings.ini"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" CURATRIX_SETTINGS="$settings" \
  CURATRIX_TEMP_DIR="$work/tmp" CURATRIX_COMMON_APPDATA_DIR="$work/common-appdata" CURATRIX_APPDATA_DIR="$work/appdata" \
  CURATRIX_LOCAL_APPDATA_DIR="$work/local-appdata" CURATRIX_DOCUMENTS_DIR="$work/documents" \
  /usr/bin/curatrix /installall /source /usr/share/curatrix/demo /destination "$gallery" ||
  status=$?
[ "$status" -eq 0 ] || fail "installall of the demo ended with $status"
records=$(find "$gallery/Uninstall" -name 'imsmanifest*.xml' | wc -l)
[ "$records" -gt 0 ] || fail "installall wrote no record in $gallery/Uninstall"
[ -f "$gallery/imsmanifest.xml" ] || fail "installall wrote no gallery manifest"
echo "records written: $records"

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
app_path=$(registered AppPath)
manifest=$(registered ImsManifestXml)
case "$app_path" in /usr/*) ;; *) fail "AppPath is not below /usr: '$app_path'" ;; esac
[ -x "$app_path" ] || fail "AppPath names no installed program: $app_path"
[ "$(readlink -f "$app_path")" = /usr/lib/curatrix/curatrix ] ||
  fail "AppPath $app_path is not the installed program"
[ "$manifest" = "$gallery/imsmanifest.xml" ] || fail "ImsManifestXml is '$manifest'"
definition="/usr/lib/Orvan Technologies Inc/Orvan Product Update/Curatrix.xml"
[ -f "$definition" ] || fail "no installed product definition at $definition"

echo "== purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq curatrix >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get purge curatrix failed"; }
installed=0
left=()
while IFS= read -r path; do
  if { [ -e "$path" ] || [ -L "$path" ]; } && ! grep -qxF "$path" "$work/present-before"; then
    left+=("$path")
  fi
done <"$work/contents"
[ ${#left[@]} -eq 0 ] || fail "left behind after purge: ${left[*]}"
echo "== package test passed"
