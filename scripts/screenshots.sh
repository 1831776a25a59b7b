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

out="$root/docs/screenshots"
mkdir -p "$out"
work=$(mktemp -d)
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  "$build/sim/tesrin-sim" stop --state "$work/world" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

title='^Tesrin 8-Port Docking Station$'
cp "$build/app/tesrin-dock" "$work/tesrin-dock"
mkdir "$work/recordings"
"$build/sim/tesrin-sim" run --state "$work/world" -- "$work/tesrin-dock" --reset-config >"$work/out.txt" 2>&1 &
app_pid=$!

# A visible window whose name matches, other than the one given.
window() {
  for _ in $(seq 300); do
    for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
      [ "$id" != "${2:-}" ] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  echo "no window $1" >&2; return 1
}
# A visible dialog-sized window other than the given ones (Japanese titles
# cannot be searched for: X keeps them in compound text).
new_window() {
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
      case " $* " in *" $id "*) continue ;; esac
      size=$(xdotool getwindowgeometry "$id" | awk '/Geometry/ {print $2}')
      [ "${size%x*}" -gt 50 ] && [ "${size#*x}" -gt 50 ] && [ "${size%x*}" -lt 1200 ] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  echo "no new window" >&2; return 1
}
# Without a window manager the keyboard follows the pointer.
focus() {
  xdotool mousemove --window "$1" 20 20
  xdotool windowfocus --sync "$1"
  sleep 0.3
}
# Clicks at a point given relative to a window.
click_in() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.8
}
shot() {
  sleep 0.5
  import -window root "$out/$1.png"
  echo "wrote docs/screenshots/$1.png"
}
count_log() {
  grep -c "$1" "$work"/Log/*.log 2>/dev/null || true
}

login=$(window "$title")
focus "$login"
xdotool type --delay 20 '418350'
xdotool key Return
folder=$(window "$title" "$login")
focus "$folder"
xdotool type --delay 10 "$work/recordings"
xdotool key Return

# The default scenario docks four cameras that are collected and one that
# needs a firmware update; wait until the four are back in simple mode.
for _ in $(seq 600); do
  [ "$(count_log 'MSCモードからの遷移')" -ge 4 ] && break
  sleep 0.5
done
sleep 2
main=$(window "$title")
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
