#!/usr/bin/env bash
# The Windows build under Wine against the device simulator: starts the
# simulator's daemon (the Linux build's) for a state folder unless it runs,
# copies build-win/app/tesrin-dock.exe and the simulator's libusb-1.0.dll
# (build-win/sim/usb) into the folder "windows" of the state folder, and runs
# that copy under Wine with TESRIN_SIM_TCP naming the daemon's port. The copy
# keeps config.ini and Log\ beside itself between runs; the daemon keeps
# running afterwards (tesrin-sim stop --state DIR).
#
#   scripts/windows/run-sim.sh [--state DIR] [--scenario FILE] [-- ARGS]
#
#   --state DIR       the world's state folder (default $TESRIN_SIM_STATE, or
#                     build-win/sim-world)
#   --scenario FILE   load this scenario into the world first (a new world
#                     starts with sim/scenarios/default.json)
#   ARGS              go to tesrin-dock.exe (e.g. --reset-config)
#
# It builds neither program of the Windows build (scripts/windows/build.sh
# does); a missing simulator tool is built in ./build (TESRIN_BUILD_DIR).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${TESRIN_BUILD_DIR:-$root/build}"
win_build="${TESRIN_WIN_BUILD_DIR:-$root/build-win}"
state="${TESRIN_SIM_STATE:-$win_build/sim-world}"
scenario=""

while [ $# -gt 0 ]; do
  case "$1" in
    --state) state="$2"; shift 2 ;;
    --scenario) scenario="$(realpath "$2")"; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--state DIR] [--scenario FILE] [-- ARGS]" >&2; exit 2 ;;
  esac
done

exe="$win_build/app/tesrin-dock.exe"
standin="$win_build/sim/usb/libusb-1.0.dll"
for f in "$exe" "$standin"; do
  [ -f "$f" ] || { echo "run-sim: no $f; build it with scripts/windows/build.sh" >&2; exit 1; }
done

sim="$build/sim/tesrin-sim"
if [ ! -x "$sim" ]; then
  echo "run-sim: building the simulator in $build" >&2
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >&2
  cmake --build "$build" -j 2 --target tesrin-sim >&2
fi

mkdir -p "$state"
state="$(realpath "$state")"
"$sim" start --state "$state"
[ -z "$scenario" ] || "$sim" load "$scenario" --state "$state"
port=""
for _ in $(seq 100); do
  port="$(cat "$state/sim.port" 2>/dev/null || true)"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "run-sim: the daemon does not listen on TCP (no $state/sim.port)" >&2; exit 1; }

# The same executable the installer ships, with the stand-in in the real
# DLL's place beside it.
app="$state/windows"
mkdir -p "$app"
cp "$exe" "$app/tesrin-dock.exe"
cp "$standin" "$app/libusb-1.0.dll"

echo "run-sim: $app/tesrin-dock.exe against the world in $state (127.0.0.1:$port)" >&2
unset TESRIN_SIM_SOCKET
export TESRIN_SIM_TCP="127.0.0.1:$port"
exec "$here/wine-run.sh" "$app/tesrin-dock.exe" "$@"
