#!/usr/bin/env bash
# The Windows build's kem.exe under Wine, with the arguments and standard
# streams of the Linux one: the Node tests run it through KEM_TOOL. Wine's
# process takes this one's place, so the exit status is kem's own.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
exec wine "$KEM_WINDOWS_BUILD/kem.exe" "$@"
