#!/usr/bin/env bash
# Builds the plug-in module of an earlier commit (Release) into
# build-before/REV/, so make bench can measure it beside this build.
# Prints the module's path; prints nothing when it cannot be built.
set -euo pipefail
ref=${1:?usage: bench-before.sh REF}
rev=$(git rev-parse --short "$ref" 2>/dev/null) || exit 0
out=build-before/$rev
if [ ! -f "$out/KEMEngine.so" ]; then
  tree=$(mktemp -d)
  trap 'git worktree remove --force "$tree" >/dev/null 2>&1 || rm -rf "$tree"' EXIT
  git worktree add --detach "$tree" "$rev" >/dev/null 2>&1 || exit 0
  { cmake -S "$tree" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEM_TESTS=OFF >/dev/null &&
    ninja -C "$out" KEMEngine >&2; } || exit 0
fi
echo "$out/KEMEngine.so"
