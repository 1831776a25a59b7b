#!/usr/bin/env bash
# Builds the application and starts it against simulated docking stations
# and cameras (the device simulator's default scenario), so the whole job can
# be watched without hardware. Arguments go to the application.
#
# The simulated world lives in build/sim-world and survives restarts; delete
# that folder for a fresh one. TESRIN_HARDWARE=1 starts the application on
# the real machine instead.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$root/scripts/setup.sh"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
run.sh: there is no display (DISPLAY is not set), so the window cannot open.
Start a virtual X server of your own and run it there:
  Xvfb :42 -screen 0 1280x800x24 -nolisten tcp &
  DISPLAY=:42 ./scripts/run.sh
Type into it and take pictures with the same display:
  DISPLAY=:42 xdotool mousemove 640 400 type 418350
  DISPLAY=:42 import -window root shot.png
(README.md, "Without a screen", has the whole first start), or start it from
a desktop session.
MSG
  exit 2
fi

configure_and_build --target tesrin-dock tesrin-sim tesrin_usb_standin

args=("$@")
# The application refuses to start without its configuration file; the very
# first start writes the defaults.
if [ ! -f "$build/app/config.ini" ]; then
  echo "run.sh: first start, writing the default configuration (--reset-config)"
  args+=(--reset-config)
fi
if [ "${TESRIN_HARDWARE:-0}" = 1 ]; then
  exec "$build/app/tesrin-dock" "${args[@]}"
fi
# Only one instance runs per PC: a second one ends at once (status 255)
# without a window. Say so before that happens.
if running=$(pgrep -x tesrin-dock 2>/dev/null | tr '\n' ' ') && [ -n "$running" ]; then
  cat >&2 <<MSG
run.sh: tesrin-dock is already running (pid ${running% }); it runs only once
per PC, so a second one would end at once. Close that window first, or end it
with: kill ${running% }
MSG
  exit 1
fi
echo "run.sh: simulated docking stations; world in $build/sim-world (see sim/README.md)"
status=0
"$build/sim/tesrin-sim" run --state "$build/sim-world" -- "$build/app/tesrin-dock" "${args[@]}" || status=$?
if [ "$status" = 255 ]; then
  echo "run.sh: tesrin-dock ended at once (status 255): another instance is running" >&2
fi
cat >&2 <<MSG
run.sh: the simulator's daemon keeps running with the world in $build/sim-world.
  Change it:  scripts/sim.sh status | plug | unplug | fault ...   (see sim/README.md)
  Stop it:    scripts/sim.sh stop
MSG
exit "$status"
