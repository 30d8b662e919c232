#!/usr/bin/env bash
# packaging/install.sh (the macOS archive's) run here with stand-ins for the
# Apple commands it calls (dscl, ditto, xattr, chown, and id as under sudo): the bundle copied, and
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
cp "$source_dir/packaging/install.sh" "$source_dir/packaging/origins.example.txt" "$work/archive/"
echo module > "$work/archive/KEMEngine.bundle/Contents/MacOS/KEMEngine"
cat > "$work/bin/ditto" <<'SH'
#!/bin/sh
cp -R "$1" "$2"
SH
printf '#!/bin/sh\nexit 0\n' > "$work/bin/xattr"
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
  PATH="$work/bin:$PATH" DSCL_OUTPUT="$output" SUDO_USER=jane KEM_PLUGIN_DIR="$plugins" \
    sh "$work/archive/install.sh" >/dev/null
  check "$form: the bundle is in the plug-in folder" module "$(cat "$plugins/KEMEngine.bundle/Contents/MacOS/KEMEngine")"
  check "$form: origins.txt is in the home folder dscl names" yes \
    "$([ -f "$home/Library/Application Support/KEM Engine/origins.txt" ] && echo yes || echo no)"
done

# A home folder dscl does not know: the bundle still goes in, nothing is made elsewhere.
PATH="$work/bin:$PATH" DSCL_OUTPUT="" SUDO_USER=jane KEM_PLUGIN_DIR="$work/plugins-none" \
  sh "$work/archive/install.sh" >/dev/null 2>"$work/said"
check "no home folder: said so" yes "$(grep -q 'No home folder found for jane' "$work/said" && echo yes || echo no)"
check "no home folder: no Library folder made at /" no "$([ -e "/Library/Application Support/KEM Engine" ] && echo yes || echo no)"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
