#!/usr/bin/env bash
# Builds Curatrix with -DCURATRIX_GUI=OFF on a machine whose Qt development files are hidden
# (empty mounts over Qt's headers, CMake packages and pkg-config files, in a private mount
# namespace: root only), runs the tests of that build and checks that the program links no
# Qt library. Without root it builds and tests the same way with Qt merely not looked for.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1-}" != "--inside" ]; then
  if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
    exec unshare -m --propagation private bash "$0" --inside
  fi
  echo "headless check: not root, so Qt stays visible; CMake is told not to look for it"
else
  for d in /usr/include/x86_64-linux-gnu/qt6 /usr/lib/qt6 /usr/lib/x86_64-linux-gnu/cmake/Qt6*; do
    if [ -d "$d" ]; then mount -t tmpfs none "$d"; fi
  done
  for f in /usr/lib/x86_64-linux-gnu/pkgconfig/Qt6*.pc; do
    if [ -f "$f" ]; then mount --bind /dev/null "$f"; fi
  done
  echo "headless check: Qt's development files are hidden"
fi

build=build/headless
cmake --preset dev -B "$build" -DCURATRIX_GUI=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON \
  -Wno-dev >/dev/null
cmake --build "$build" -j 2
ctest --test-dir "$build" --output-on-failure -E fault_sweep
if ldd "$build/app/curatrix" | grep -i qt; then
  echo "headless check: the program links Qt" >&2
  exit 1
fi
if [ -e "$build/app/curatrix-gui" ]; then
  echo "headless check: a build without the GUI made curatrix-gui" >&2
  exit 1
fi
echo "headless check: passed"
