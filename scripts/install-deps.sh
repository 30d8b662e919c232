#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those
# that are missing. Used by `make`; safe to run again.
set -euo pipefail

# macOS: Homebrew, never apt-get, and only for what is missing: the commands
# by name, the two libraries by their headers (where Homebrew puts them, on
# Apple silicon and on Intel). Homebrew refuses to run as root, so under sudo
# (make install) nothing is installed: what is missing is named instead. The
# Linux-only names (Chromium, Wine, mingw-w64, LLVM's tools) have no place
# there and are skipped: the browser tests take KEM_CHROMIUM.
if [ "$(uname -s)" = Darwin ]; then
  need=()
  for tool in cmake ninja node; do command -v "$tool" >/dev/null || need+=("$tool"); done
  has_header() { [ -e "/opt/homebrew/include/$1" ] || [ -e "/usr/local/include/$1" ]; }
  has_header nlohmann/json.hpp || need+=(nlohmann-json)
  has_header gtest/gtest.h || need+=(googletest)
  [ ${#need[@]} -eq 0 ] && exit 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "missing: ${need[*]}; Homebrew does not run as root: run make once without sudo" >&2
    exit 1
  fi
  command -v brew >/dev/null || { echo "missing: ${need[*]}; install Homebrew first (https://brew.sh)" >&2; exit 1; }
  brew install "${need[@]}" >&2
  exit 0
fi

# --no-recommends: only what the named packages need (Wine recommends a
# desktop's worth of libraries that a console test run never loads).
apt_options=()
if [ "${1:-}" = "--no-recommends" ]; then
  apt_options+=(--no-install-recommends)
  shift
fi

packages=(g++ cmake ninja-build libgtest-dev libssl-dev nlohmann-json3-dev python3-cryptography)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from another repository that bundles npm: ask for the commands, not the packages.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root, or install them with apt-get install -y)" >&2
  exit 1
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${apt_options[@]}" "${missing[@]}" >/dev/null
