#!/usr/bin/env bash
# The real executable on the simulator's default scenario, driven from outside
# with the keyboard like an operator: first start with --reset-config,
# password, save folder, main window.
set -euo pipefail
exe="$1"
sim="$2"
title='^Tesrin 8-Port Docking Station$'

work=$(mktemp -d)
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  "$sim" stop --state "$work/world" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

cp "$exe" "$work/tesrin-smoke-$$"
mkdir "$work/recordings"
"$sim" run --state "$work/world" -- "$work/tesrin-smoke-$$" --reset-config >"$work/out.txt" 2>&1 &
app_pid=$!

# A visible window with the title other than the one given; prints its id.
wait_window() {
  for _ in $(seq 300); do
    for id in $(xdotool search --onlyvisible --name "$title" 2>/dev/null); do
      [ "$id" != "${1:-}" ] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  echo "no window" >&2; return 1
}
# Without a window manager the keyboard follows the pointer: put it on the
# window and give the window the focus before typing.
focus() {
  xdotool mousemove --window "$1" 20 20
  xdotool windowfocus --sync "$1"
  sleep 0.3
}
wait_log() {
  for _ in $(seq 300); do
    grep -q "$1" "$work"/Log/*.log 2>/dev/null && return 0
    sleep 0.1
  done
  echo "log line not found: $1"; cat "$work"/Log/*.log "$work/out.txt" 2>/dev/null; return 1
}

# Login prompt.
login=$(wait_window)
focus "$login"
xdotool type --delay 20 '418350'
xdotool key Return
wait_log 'アプリケーションにログインしました'

# Save-folder dialog: the path field has the focus; Return presses "設定".
folder=$(wait_window "$login")
focus "$folder"
xdotool type --delay 10 "$work/recordings"
xdotool key Return

wait_log 'アプリケーションを開始しました'
wait_log 'ドッキングステーションを2台検出しました'
wait_window "$folder" >/dev/null
grep -q "data=" "$work/config.ini"
echo "main window is up"
