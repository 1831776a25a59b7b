#!/usr/bin/env bash
# Runs a command (the Windows tests' ctest) with Wine already started in the
# shared prefix: its wineserver kept running and its services and desktop up,
# all detached from the command's output, then stops them.
#
# Whichever Wine process starts first would otherwise start the wineserver
# and the services, which keep that process's output pipe open for as long
# as any other Wine program of the prefix runs: ctest then waits on the test
# that happened to be first until the whole suite is over (or times it out).
#
#   scripts/windows/wine-session.sh COMMAND...
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine-env.sh"
"$here/wine-prefix.sh" >/dev/null

stop() { wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; }
trap stop EXIT
wineserver -p </dev/null >/dev/null 2>&1
wine64 wineboot </dev/null >/dev/null 2>&1
"$@"
