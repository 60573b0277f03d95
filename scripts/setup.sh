#!/usr/bin/env bash
# Installs the Debian packages that building and testing QuorvelinS needs and
# that are missing; the Python side installs itself into a virtual environment
# (see the Makefile's `python` target).
set -euo pipefail

apt_packages=(g++ cmake make pkg-config libgsl-dev libconfig-dev libfftw3-dev libgtest-dev libbenchmark-dev python3-venv)
# `setup.sh sanitize`: also clang with its sanitizer and libFuzzer runtimes
# (and llvm-symbolizer for readable reports), for the checked builds.
if [ "${1:-}" = "sanitize" ]; then
  apt_packages=(clang libclang-rt-dev llvm)
fi
missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A Python with venv support may come from outside Debian (pyenv, conda): then python3-venv is not needed.
if python3 -c "import venv, ensurepip" 2>/dev/null; then
  missing=("${missing[@]/python3-venv}")
fi
missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
