#!/usr/bin/env bash
# Installs every build, test and benchmark dependency from Debian's packages.
# Idempotent: packages already present are skipped, and nothing is printed then.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ clang pkg-config
  # libraries
  libtinyxml2-dev libzip-dev zlib1g-dev libcurl4-openssl-dev ca-certificates qt6-base-dev
  # tests
  libgtest-dev libgmock-dev libcpp-httplib-dev tinyproxy unzip zip xvfb xauth
  # the fleet deployment playbook under deploy/ansible
  ansible-core
  # benchmarks and fuzzing (reference tools measured side by side)
  libbenchmark-dev libxml2-dev libexpat1-dev libpugixml-dev libarchive-tools nginx-light curl
  libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The distribution's services must not keep running on their own after an install.
for svc in nginx tinyproxy; do
  $SUDO systemctl stop "$svc" >/dev/null 2>&1 || $SUDO service "$svc" stop >/dev/null 2>&1 || true
done
