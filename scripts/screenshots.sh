#!/usr/bin/env bash
# Takes the README's screenshots under a private Xvfb, logged in through the
# real prompt, on the device simulator:
#  - the default scenario after collection: the dock list, the camera
#    dialogs, the settings tab and the log tab;
#  - a busy station (sim/scenarios/busy.json) with every kind of port at
#    once: two cameras being collected with their progress, cameras done,
#    cameras held with their cause (old firmware, no camera ID, a duplicate,
#    a read-only camera folder, a save folder too small for a camera), and
#    the status line under the dock list. The save folder is a 200 MB
#    tmpfs and one camera's folder a read-only bind mount, so this part
#    needs root; without it, it is left out.
# Writes docs/screenshots/*.png. `--busy` takes only the busy station's.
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
work=
mounts=()
cleanup() {
  [ -n "$work" ] && stop_app
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
  [ -n "$work" ] && rm -rf "$work"
  return 0
}
trap cleanup EXIT

shot() {
  sleep 0.5
  import -window root "$out/$1.png"
  echo "wrote docs/screenshots/$1.png"
}
count_log() {
  grep -c "$1" "$work"/Log/*.log 2>/dev/null || true
}
# Waits up to $2 seconds until the log has $3 (default 1) lines with $1.
wait_count() {
  for _ in $(seq $(( $2 * 2 ))); do
    [ "$(count_log "$1")" -ge "${3:-1}" ] && return 0
    sleep 0.5
  done
  echo "screenshots: no '$1' in the log after $2 s" >&2
  return 1
}
# The centre of the button of dock $2, port $3 in the main window $1 (two
# stations side by side, each a grid of 2 × 4 ports as on the dock).
port_point() {
  local geometry width height col row
  geometry=$(xdotool getwindowgeometry "$1" | awk '/Geometry/ {print $2}')
  width=${geometry%x*} height=${geometry#*x}
  case $3 in 7|8) col=0 ;; 5|6) col=1 ;; 3|4) col=2 ;; 1|2) col=3 ;; esac
  row=$(( ($3 + 1) % 2 ))
  # The list's page: below the tabs, above the status line.
  local left=$(( ($2 - 1) * width / 2 + 20 )) top=60 span_w=$(( width / 2 - 40 )) span_h=$(( height - 120 ))
  echo $(( left + span_w * (2 * col + 1) / 8 )) $(( top + span_h * (2 * row + 1) / 4 ))
}

default_scenario() {
  work=$(mktemp -d)
  scenario=
  start_first_run
  log_in_first_time >/dev/null

  # The default scenario docks four cameras that are collected and one that
  # needs a firmware update; wait until the four are back in simple mode.
  wait_count 'MSCモードからの遷移' 300 4
  sleep 2
  main=$(window "$app_title")
  shot list

  # The camera information dialog of dock 1, port 1, and its settings dialog.
  click_in "$main" $(port_point "$main" 1 1)
  info=$(new_window "$main")
  shot camera-dialog
  geometry=$(xdotool getwindowgeometry "$info" | awk '/Geometry/ {print $2}')
  width=${geometry%x*} height=${geometry#*x}
  click_in "$info" $(( width - 138 )) $(( height - 27 ))   # "設定"
  settings=$(new_window "$main" "$info")
  shot camera-settings-dialog
  geometry=$(xdotool getwindowgeometry "$settings" | awk '/Geometry/ {print $2}')
  click_in "$settings" $(( ${geometry%x*} - 45 )) $(( ${geometry#*x} - 25 ))  # "閉じる"
  click_in "$info" $(( width - 53 )) $(( height - 27 ))    # "閉じる"

  click_in "$main" 100 19
  shot settings
  click_in "$main" 161 19
  shot log
  stop_app
  rm -rf "$work"
  work=
}

busy_station() {
  work=$(mktemp -d)
  scenario="$root/sim/scenarios/busy.json"
  mkdir -p "$work/recordings"
  if ! mount -t tmpfs -o size=200m tesrin-shots "$work/recordings" 2>/dev/null; then
    echo "screenshots: the busy station needs root (a tmpfs save folder); left out" >&2
    rm -rf "$work"; work=; return 0
  fi
  mounts=("$work/recordings")
  # The camera at 1:6 finds its folder read-only.
  mkdir -p "$work/recordings/10006/U00006"
  mount --bind "$work/recordings/10006/U00006" "$work/recordings/10006/U00006"
  mount -o remount,bind,ro "$work/recordings/10006/U00006"
  mounts=("$work/recordings/10006/U00006" "${mounts[@]}")

  start_first_run
  log_in_first_time >/dev/null
  # Until the read-only folder has ended its camera's run, the small disk
  # has made the big camera wait, and the two slow cameras are collecting.
  wait_count '\[1:6\] ファイル収集を中断しました' 120
  wait_count '\[2:1\] 保存先の空き容量が足りません' 120
  wait_count 'MSCモードからの遷移' 120 5
  sleep 2
  main=$(window "$app_title")
  shot busy

  # The held camera's information dialog: the cause from the log, the last
  # run's counts and its report.
  click_in "$main" $(port_point "$main" 1 6)
  info=$(new_window "$main")
  shot camera-dialog-held
  xdotool key --window "$info" Escape
  sleep 0.5
}

[ "${1:-}" = --busy ] || default_scenario
busy_station
