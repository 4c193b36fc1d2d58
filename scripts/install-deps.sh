#!/usr/bin/env bash
# Installs every build, test and benchmark dependency from Debian's packages.
# Idempotent: packages already present are skipped, and nothing is printed then.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ clang pkg-config python3
  # the source's formatting, checked by scripts/check_format.sh
  clang-format
  # libraries
  libtinyxml2-dev libzip-dev zlib1g-dev libdeflate-dev libcurl4-openssl-dev ca-certificates qt6-base-dev
  qt6-svg-dev
  nlohmann-json3-dev libssl-dev
  # tests
  libgtest-dev libgmock-dev libcpp-httplib-dev tinyproxy unzip zip xvfb xauth locales
  # the certificate authority and server certificates of the TLS tests
  openssl
  # fonts for the desktop windows under Xvfb (tests and screenshots): Latin, Arabic and
  # Simplified Chinese, the scripts of the shipped translations
  fonts-dejavu-core fonts-kacst-one fonts-wqy-microhei
  # the fleet deployment playbook under deploy/ansible
  ansible-core
  # the Debian package and its checks (scripts/package_test.sh)
  dpkg-dev file lintian appstream desktop-file-utils man-db
  # systemd-analyze, which checks the scheduled update's service and timer
  systemd
  # benchmarks and fuzzing (reference tools measured side by side)
  libbenchmark-dev libxml2-dev libexpat1-dev libpugixml-dev libarchive-tools nginx-light curl
  libclang-rt-14-dev
  # the cache in front of the origin (bench/fleet_bench.sh)
  squid
  # work counted in instructions (bench/rebuild_work.sh)
  valgrind
)

# Locales with a decimal comma, so that the tests can check that numbers written for files
# never follow the user's locale.
locales=(de_DE.UTF-8 fr_FR.UTF-8)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# `locale -a` spells "de_DE.UTF-8" as "de_DE.utf8".
locale_present() {
  locale -a 2>/dev/null | grep -qix "${1%%.*}\.utf-\?8"
}

generate_locales() {
  local wanted=()
  for l in "${locales[@]}"; do
    locale_present "$l" || wanted+=("$l")
  done
  [ ${#wanted[@]} -eq 0 ] && return 0
  echo "Generating locales: ${wanted[*]}"
  for l in "${wanted[@]}"; do
    # Debian's locale-gen builds what /etc/locale.gen lists (and drops what it does not).
    if grep -qx "# *$l UTF-8" /etc/locale.gen; then
      $SUDO sed -i "s/^# *$l UTF-8\$/$l UTF-8/" /etc/locale.gen
    elif ! grep -qx "$l UTF-8" /etc/locale.gen; then
      echo "$l UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    fi
  done
  $SUDO locale-gen >/dev/null
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  generate_locales
  exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The distribution's services must not keep running on their own after an install.
for svc in nginx tinyproxy; do
  $SUDO systemctl stop "$svc" >/dev/null 2>&1 || $SUDO service "$svc" stop >/dev/null 2>&1 || true
done
generate_locales
