#!/usr/bin/env bash
# The real executable on the simulator's default scenario, driven from outside
# with the keyboard like an operator: first start with --reset-config,
# password, save folder, main window; then the camera at dock 1, port 1 is
# collected and its button turns green with "完了".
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
# Waits for a log line, at most $2 seconds (30 by default).
wait_log() {
  for _ in $(seq $(( ${2:-30} * 10 ))); do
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

# Collected and back in simple mode.
wait_log '\[1:1\] カメラ(シンプルモード)を検出しました(MSCモードからの遷移)' 180
sleep 1
colour=$(import -window root -crop 1x1+490+335 -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}')
[ "$colour" = "#B9D08B" ] || { echo "button of 1:1 is $colour, not green"; exit 1; }
collected=$(find "$work/recordings/10001/U00001" -type f | wc -l)
[ "$collected" -eq 4 ] || { echo "collected $collected files, not 4"; find "$work/recordings"; exit 1; }
if find "$work/recordings" -name '*partial*' | grep -q .; then
  echo "partial files left behind"; exit 1
fi
echo "camera 1:1 collected"
