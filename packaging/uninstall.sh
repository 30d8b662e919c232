#!/bin/sh
# Removes KEM Engine from the editing host on macOS. Your allowlist
# (origins.txt) is yours and stays.
#   sudo sh uninstall.sh
set -eu
plugin_dir="${KEM_PLUGIN_DIR:-/Library/Application Support/Adobe/Common/Plug-ins/ControlSurface}"
bin_dir="${KEM_BIN_DIR:-/usr/local/bin}"
if [ "$(id -u)" -ne 0 ]; then
  echo "The plug-in folder belongs to the system: run it as  sudo sh $0" >&2
  exit 1
fi
if [ -d "$plugin_dir/KEMEngine.bundle" ]; then
  rm -rf "$plugin_dir/KEMEngine.bundle"
  echo "Removed: $plugin_dir/KEMEngine.bundle"
else
  echo "Not installed: no $plugin_dir/KEMEngine.bundle"
fi
if [ -f "$plugin_dir/kem" ]; then
  rm -f "$plugin_dir/kem"
  echo "Removed: $plugin_dir/kem"
fi
# The link install.sh made, and no other kem.
if [ -L "$bin_dir/kem" ] && [ "$(readlink "$bin_dir/kem")" = "$plugin_dir/kem" ]; then
  rm -f "$bin_dir/kem"
  echo "Removed: $bin_dir/kem"
fi
echo "Kept: your origins.txt under ~/Library/Application Support/KEM Engine (delete it yourself if you no longer want it)"
