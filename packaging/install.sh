#!/bin/sh
# Installs KEM Engine into the editing host on macOS: KEMEngine.bundle and kem
# into the host's control-surface plug-in folder, kem linked into /usr/local/bin
# (when that folder exists and holds no other kem), and your allowlist folder
# with an example origins.txt when there is none (an existing one is never touched).
#   sudo sh install.sh
set -eu
plugin_dir="${KEM_PLUGIN_DIR:-/Library/Application Support/Adobe/Common/Plug-ins/ControlSurface}"
bin_dir="${KEM_BIN_DIR:-/usr/local/bin}"
here="$(cd "$(dirname "$0")" && pwd)"

if [ "$(id -u)" -ne 0 ]; then
  echo "The plug-in folder belongs to the system: run it as  sudo sh $0" >&2
  exit 1
fi
if [ ! -d "$here/KEMEngine.bundle" ] || [ ! -f "$here/kem" ]; then
  echo "KEMEngine.bundle and kem are not beside this script ($here): unpack the whole archive first." >&2
  exit 1
fi

mkdir -p "$plugin_dir"
rm -rf "$plugin_dir/KEMEngine.bundle"
ditto "$here/KEMEngine.bundle" "$plugin_dir/KEMEngine.bundle"
# A download carries the quarantine flag; the host would refuse to load the bundle.
xattr -dr com.apple.quarantine "$plugin_dir/KEMEngine.bundle" 2>/dev/null || true
echo "Installed: $plugin_dir/KEMEngine.bundle"
rm -f "$plugin_dir/kem"
ditto "$here/kem" "$plugin_dir/kem"
chmod 755 "$plugin_dir/kem"
# Gatekeeper would stop a quarantined program at its first run.
xattr -d com.apple.quarantine "$plugin_dir/kem" 2>/dev/null || true
echo "Installed: $plugin_dir/kem"
kem="\"$plugin_dir/kem\""
if [ -d "$bin_dir" ] && { [ ! -e "$bin_dir/kem" ] || [ "$(readlink "$bin_dir/kem")" = "$plugin_dir/kem" ]; }; then
  ln -sf "$plugin_dir/kem" "$bin_dir/kem"
  echo "Linked: $bin_dir/kem"
  kem=kem
fi

user="${SUDO_USER:-}"
if [ -n "$user" ] && [ "$user" != root ]; then
  # dscl writes "NFSHomeDirectory: /Users/jane", or, for a value with spaces,
  # the key alone and the value on the next line after one space.
  home="$(dscl . -read "/Users/$user" NFSHomeDirectory 2>/dev/null |
    sed -e '1s/^NFSHomeDirectory://' -e 's/^ //' | tr -d '\n')"
  allow_dir="$home/Library/Application Support/KEM Engine"
  if [ -z "$home" ] || [ ! -d "$home" ]; then
    echo "No home folder found for $user: make $allow_dir/origins.txt yourself when you need one." >&2
  elif [ -e "$allow_dir/origins.txt" ]; then
    echo "Kept: $allow_dir/origins.txt"
  else
    mkdir -p "$allow_dir"
    cp "$here/origins.example.txt" "$allow_dir/origins.txt"
    chown -R "$user" "$allow_dir"
    echo "Created: $allow_dir/origins.txt (an example, all comments)"
  fi
fi
echo "Start the editing host, then check it: $kem status   (and $kem check; $kem --help for more)"
