#!/usr/bin/env bash
# packaging/install.sh (the macOS archive's) run here with stand-ins for the
# Apple commands it calls (dscl, ditto, xattr, chown, and id as under sudo): the bundle and kem
# copied, kem's quarantine cleared and kem linked into the bin folder, and
# origins.txt made in the user's home folder as dscl reports it, in both of
# dscl's forms (a home folder with a space is written on a line of its own).
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then echo "ok - $1"; passes=$((passes + 1)); else
    echo "not ok - $1: wanted [$2], got [$3]"; failures=$((failures + 1)); fi
}

mkdir -p "$work/bin" "$work/archive/KEMEngine.bundle/Contents/MacOS"
cp "$source_dir/packaging/install.sh" "$source_dir/packaging/uninstall.sh" "$source_dir/packaging/origins.example.txt" \
  "$work/archive/"
echo module > "$work/archive/KEMEngine.bundle/Contents/MacOS/KEMEngine"
echo tool > "$work/archive/kem"
cat > "$work/bin/ditto" <<'SH'
#!/bin/sh
cp -R "$1" "$2"
SH
printf '#!/bin/sh\necho "$*" >> "$XATTR_LOG"\n' > "$work/bin/xattr"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/chown"
printf '#!/bin/sh\necho 0\n' > "$work/bin/id"  # as under sudo
# dscl . -read /Users/NAME NFSHomeDirectory, as DSCL_OUTPUT says.
printf '#!/bin/sh\nprintf "%%b" "$DSCL_OUTPUT"\n' > "$work/bin/dscl"
chmod +x "$work/bin/"*

for form in one-line next-line; do
  home="$work/home-$form/Jane Doe"
  [ "$form" = one-line ] && home="$work/home-$form/jane"
  mkdir -p "$home"
  if [ "$form" = one-line ]; then output="NFSHomeDirectory: $home\n"; else output="NFSHomeDirectory:\n $home\n"; fi
  plugins="$work/plugins-$form"
  mkdir -p "$work/usr-bin-$form"
  PATH="$work/bin:$PATH" DSCL_OUTPUT="$output" SUDO_USER=jane KEM_PLUGIN_DIR="$plugins" \
    KEM_BIN_DIR="$work/usr-bin-$form" XATTR_LOG="$work/xattr-$form" sh "$work/archive/install.sh" >"$work/out-$form"
  check "$form: the bundle is in the plug-in folder" module "$(cat "$plugins/KEMEngine.bundle/Contents/MacOS/KEMEngine")"
  check "$form: kem is beside it, runnable" "tool yes" "$(cat "$plugins/kem") $([ -x "$plugins/kem" ] && echo yes)"
  check "$form: the quarantine is cleared from the bundle and from kem" \
    "$(printf '%s\n' "-dr com.apple.quarantine $plugins/KEMEngine.bundle" "-d com.apple.quarantine $plugins/kem")" \
    "$(cat "$work/xattr-$form")"
  check "$form: kem is linked into the bin folder" "$plugins/kem" "$(readlink "$work/usr-bin-$form/kem")"
  check "$form: the closing line names kem" "Start the editing host, then check it: kem status   (and kem check; kem --help for more)" \
    "$(tail -n 1 "$work/out-$form")"
  check "$form: origins.txt is in the home folder dscl names" yes \
    "$([ -f "$home/Library/Application Support/KEM Engine/origins.txt" ] && echo yes || echo no)"
done

# Another kem in the bin folder is left alone, and the closing line names ours by its path.
mkdir -p "$work/usr-bin-other"
echo other > "$work/usr-bin-other/kem"
PATH="$work/bin:$PATH" DSCL_OUTPUT="" SUDO_USER=jane KEM_PLUGIN_DIR="$work/plugins-other" \
  KEM_BIN_DIR="$work/usr-bin-other" XATTR_LOG=/dev/null sh "$work/archive/install.sh" >"$work/out-other" 2>/dev/null
check "another kem in the bin folder is untouched" other "$(cat "$work/usr-bin-other/kem")"
check "the closing line then gives kem's path" yes \
  "$(tail -n 1 "$work/out-other" | grep -qF "check it: \"$work/plugins-other/kem\" status" && echo yes || echo no)"

# uninstall.sh takes kem and our link away, and nothing else.
PATH="$work/bin:$PATH" KEM_PLUGIN_DIR="$work/plugins-one-line" KEM_BIN_DIR="$work/usr-bin-one-line" \
  sh "$work/archive/uninstall.sh" >/dev/null
check "uninstall removes the bundle, kem and the link" "" "$(ls -A "$work/plugins-one-line"; ls -A "$work/usr-bin-one-line")"
PATH="$work/bin:$PATH" KEM_PLUGIN_DIR="$work/plugins-other" KEM_BIN_DIR="$work/usr-bin-other" \
  sh "$work/archive/uninstall.sh" >/dev/null
check "uninstall leaves another kem alone" other "$(cat "$work/usr-bin-other/kem")"

# A home folder dscl does not know: the bundle still goes in, nothing is made elsewhere.
PATH="$work/bin:$PATH" DSCL_OUTPUT="" SUDO_USER=jane KEM_PLUGIN_DIR="$work/plugins-none" \
  XATTR_LOG=/dev/null KEM_BIN_DIR="$work/usr-bin-none" sh "$work/archive/install.sh" >/dev/null 2>"$work/said"
check "no home folder: said so" yes "$(grep -q 'No home folder found for jane' "$work/said" && echo yes || echo no)"
check "no home folder: no Library folder made at /" no "$([ -e "/Library/Application Support/KEM Engine" ] && echo yes || echo no)"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
