#!/usr/bin/env bash
# The device simulator's tool on this checkout's build: builds it (and the
# libusb stand-in) and passes every argument on. The world lives in
# $TESRIN_SIM_STATE, by default build/sim-world.
#   scripts/sim.sh run -- build/app/tesrin-dock      the application against the world
#   scripts/sim.sh status | unplug cam3 | fault cam2 reject_auth | stop ...
set -euo pipefail
source "$(dirname "$0")/common.sh"

configure_and_build --target tesrin-sim >&2
export TESRIN_SIM_STATE="${TESRIN_SIM_STATE:-$build/sim-world}"
exec "$build/sim/tesrin-sim" "$@"
