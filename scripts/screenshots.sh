#!/usr/bin/env bash
# Takes the README's screenshots: the application on the simulator's default
# scenario under a private Xvfb, logged in through the real prompt, after the
# docked cameras were collected. Writes docs/screenshots/*.png.
set -euo pipefail
source "$(dirname "$0")/common.sh"

if [ -z "${TESRIN_SHOTS_IN_XVFB:-}" ]; then
  "$root/scripts/setup.sh"
  configure_and_build --target tesrin-dock tesrin-sim tesrin_usb_standin
  TESRIN_SHOTS_IN_XVFB=1 exec xvfb-run "${xvfb_args[@]}" "$0" "$@"
fi

source "$root/scripts/operator.sh"
exe="$build/app/tesrin-dock"
sim="$build/sim/tesrin-sim"
out="$root/docs/screenshots"
mkdir -p "$out"
work=$(mktemp -d)
trap 'stop_app; rm -rf "$work"' EXIT

shot() {
  sleep 0.5
  import -window root "$out/$1.png"
  echo "wrote docs/screenshots/$1.png"
}
count_log() {
  grep -c "$1" "$work"/Log/*.log 2>/dev/null || true
}

start_first_run
log_in_first_time >/dev/null

# The default scenario docks four cameras that are collected and one that
# needs a firmware update; wait until the four are back in simple mode.
for _ in $(seq 600); do
  [ "$(count_log 'MSCモードからの遷移')" -ge 4 ] && break
  sleep 0.5
done
sleep 2
main=$(window "$app_title")
shot list

# The camera information dialog of dock 1, port 1, and its settings dialog.
click_in "$main" 452 297
info=$(new_window "$main")
shot camera-dialog
geometry=$(xdotool getwindowgeometry "$info" | awk '/Geometry/ {print $2}')
width=${geometry%x*} height=${geometry#*x}
click_in "$info" $(( width / 3 )) $(( height - 25 ))     # "設定"
settings=$(new_window "$main" "$info")
shot camera-settings-dialog
geometry=$(xdotool getwindowgeometry "$settings" | awk '/Geometry/ {print $2}')
click_in "$settings" $(( ${geometry%x*} - 45 )) $(( ${geometry#*x} - 25 ))  # "閉じる"
click_in "$info" $(( width * 3 / 4 )) $(( height - 25 ))  # "閉じる"

click_in "$main" 100 19
shot settings
click_in "$main" 161 19
shot log
