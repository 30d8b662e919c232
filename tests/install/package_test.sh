#!/usr/bin/env bash
# The Windows release archive as a user gets it: unpacked into an empty
# folder, its contents and SHA-256 sums as listed, and its KEMEngine.prm loaded
# by the Windows development host under Wine, answering on the wire.
# Usage: package_test.sh BUILD_WINDOWS_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "$1" && pwd)"
passes=0
failures=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then echo "ok - $1"; passes=$((passes + 1)); else
    echo "not ok - $1"; diff <(echo "$2") <(echo "$3") | sed 's/^/    /' || true; failures=$((failures + 1)); fi
}

zip="$(ls "$build"/package/KEMEngine-*-windows-x64.zip)"
name="$(basename "$zip" .zip)"
unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && unzip -q "$zip")

check "the archive holds the module, kem.exe, the two scripts, INSTALL.txt, the example, the Stream Deck plug-in, the Companion module and the sums" \
  "$(printf '%s\n' INSTALL.txt KEMEngine.prm SHA256SUMS.txt kem.exe dev.kem-engine.streamdeck.streamDeckPlugin install.ps1 kem-engine-1.2.4.tgz origins.example.txt uninstall.ps1 | LC_ALL=C sort)" \
  "$(cd "$unpacked/$name" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
check "the packed Stream Deck manifest asks for Node.js 24 and no debugger" '{"Version": "24"} 3' \
  "$(unzip -p "$unpacked/$name/dev.kem-engine.streamdeck.streamDeckPlugin" '*/manifest.json' |
     python3 -c 'import json, sys; m = json.load(sys.stdin); print(json.dumps(m["Nodejs"]), m["SDKVersion"])')"
check "every file matches SHA256SUMS.txt" "0" \
  "$(cd "$unpacked/$name" && sha256sum --quiet -c SHA256SUMS.txt >/dev/null 2>&1; echo $?)"
check "SHA256SUMS.txt lists every other file" "8" "$(wc -l < "$unpacked/$name/SHA256SUMS.txt" | tr -d ' ')"
check "the .sha256 beside the archive is the archive's" "$(sha256sum "$zip" | cut -d' ' -f1)" \
  "$(cut -d' ' -f1 "$zip.sha256")"
check "the install script refuses to run unelevated" "1" \
  "$(grep -c 'IsInRole(\[Security.Principal.WindowsBuiltInRole\]::Administrator)' "$unpacked/$name/install.ps1")"

# The unpacked module in the Windows development host, under Wine.
coproc HOST { "$root/scripts/wine-devhost.sh" --no-panel --plugin "$unpacked/$name/KEMEngine.prm" 2>/dev/null; }
read -r -t 60 ready <&"${HOST[0]}" || ready="(nothing)"
check "the unpacked KEMEngine.prm loads and listens" "ready listening" "$ready"
answer="$(cd "$root/tests/e2e" && node -e '
  const WebSocket = require("ws");
  const ws = new WebSocket("ws://127.0.0.1:7890/");
  const give = (t) => { console.log(t); process.exit(0); };
  ws.on("open", () => ws.send("get.version"));
  ws.on("message", (m) => give(String(m)));
  ws.on("error", (e) => give("error: " + e.message));
  setTimeout(() => give("no reply"), 10000);')"
check "it answers get.version on the wire" "version:1.2.4" "$answer"
# kem.exe as the user runs it, from the unpacked folder, against the unpacked module.
# (Wine's TCP table names no process for the port, so status reports that
# problem and exits 1; what it found is still told.)
status="$(cd "$unpacked/$name" && { wine kem.exe status --json 2>/dev/null || true; } | tr -d '\r' |
  python3 -c 'import json, sys; s = json.load(sys.stdin); print(s["engine"]["version"], s["engine"]["platform"])' 2>&1)"
check "kem.exe status from the unpacked folder finds the engine" "1.2.4 win" "$status"
check "INSTALL.txt names kem.exe first for checking" "1" \
  "$(grep -c 'Check it, in PowerShell in this folder' "$unpacked/$name/INSTALL.txt")"
check "the install script names kem.exe in its closing line" "1" \
  "$(tail -n 1 "$unpacked/$name/install.ps1" | grep -c "kem.exe')' status")"
echo quit >&"${HOST[1]}"
read -r -t 30 bye <&"${HOST[0]}" || bye="(nothing)"
check "it ends through the orderly path" "bye" "$bye"
wait "$HOST_PID" 2>/dev/null || true

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
