#!/usr/bin/env bash
# Installs what building and testing QuorvelinS needs and is missing:
# Debian packages for the C++ side, Python packages for the module and tests.
set -euo pipefail

apt_packages=(g++ cmake make pkg-config libgsl-dev libconfig-dev libgtest-dev libbenchmark-dev)
missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

python3 -m pip install -q --disable-pip-version-check numpy pytest
