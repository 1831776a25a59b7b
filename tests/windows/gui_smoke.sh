#!/usr/bin/env bash
# The Windows executable under Wine, driven from outside like an operator on
# a Japanese Windows without USB: first start with --reset-config, password,
# save-folder dialog, the no-docking-station notice, the main window with its
# icon; then config.ini and the daily log (in code page 932, lines ending in
# CR LF) beside the executable, and a confirmed close; then two more starts,
# ended without a question and without a crash: by the end of the session
# (wineboot --end-session: WM_QUERYENDSESSION and WM_ENDSESSION), and by a
# WM_DESTROY that no WM_CLOSE came before. The environment names a
# simulator's daemon all along, and the executable, beside the real
# libusb-1.0.dll, never contacts it: only the simulator's stand-in library
# switches the device services. With TESRIN_SCREENSHOTS set, the windows are
# saved there as windows-*.png.
#
#   gui_smoke.sh <tesrin-dock.exe> <post_message.exe>
set -euo pipefail
exe="$1"
post_message="$2"
source "$(dirname "$0")/wine-test.sh"

work=$(mktemp -d)
listener=
trap 'stop_wine; [ -z "$listener" ] || kill "$listener" 2>/dev/null; rm -rf "$work"' EXIT
use_scratch_prefix

# Stands where a simulator's daemon would answer, and notes every caller.
python3 -c '
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
while True:
    c, _ = s.accept()
    with open(sys.argv[2], "a") as f:
        f.write("contacted\n")
    c.close()
' "$work/port" "$work/contacts" &
listener=$!
for _ in $(seq 100); do [ -f "$work/port" ] && break; sleep 0.1; done
# (The Unix socket's variable stays unset: it would win, and Wine reaches no
# Unix socket, so it would prove nothing.)
export TESRIN_SIM_TCP="127.0.0.1:$(cat "$work/port")"

mkdir -p "$work/app" "$work/recordings"
cp "$exe" "$work/app/tesrin-dock.exe"
cp "$(dirname "$exe")/libusb-1.0.dll" "$work/app/"
wine64 "$work/app/tesrin-dock.exe" --reset-config >"$work/out.txt" 2>&1 &
app=$!

login=$(window "$app_title")
wait_log_in 'アプリケーションを起動します (0.0.4)' "$work/app"
grep -q '^data=' "$work/app/config.ini"
shoot "$login" login
focus "$login"
xdotool type --delay 30 '418350'
xdotool key Return
wait_log_in 'アプリケーションにログインしました' "$work/app"

folder=$(window "$app_title" "$login")
focus "$folder"
xdotool type --delay 10 "Z:${work//\//\\}\\recordings"
sleep 0.5
shoot "$folder" save-folder
xdotool key Return

# No USB under Wine: no docking station.
notice=$(window '^Message$')
sleep 0.5
shoot "$notice" no-docking-station
focus "$notice"
xdotool key Return

wait_log_in 'アプリケーションを開始しました' "$work/app"
main=$(window "$app_title" "$folder")
sleep 1
shoot "$main" main
echo "main window is up"

# The volume scanner looks for disks every second: a few seconds without a
# call show that the device services are the system's.
sleep 3
[ ! -s "$work/contacts" ] || { echo "the executable called the simulator's daemon with the real libusb"; exit 1; }
echo "the simulator's variables alone switch nothing"

# Its icon is the program's (#102): four docked cameras, as xprop draws it.
xprop -id "$main" _NET_WM_ICON | grep -q '░░░   ░░░    ░░░   ░░░' \
  || { echo "main window without the program's icon"; xprop -id "$main" _NET_WM_ICON | head -40; exit 1; }
echo "main window carries the program's icon"

# The settings tab, for its Japanese labels.
click_in "$main" 80 12
sleep 1
shoot "$main" settings
click_in "$main" 30 12

saved=$(sed -n 's/^data=//p' "$work/app/config.ini" | tr -d '\r' | base64 -d)
grep -qF "<保存先フォルダ>Z:${work//\//\\}\\recordings</保存先フォルダ>" <<<"$saved" \
  || { echo "save folder not stored: $saved"; exit 1; }
echo "config.ini beside the executable"

# The daily log: code page 932 (a Japanese line is not UTF-8), CR LF ends.
logfile=$(ls "$work"/app/Log/*.log)
[ "$(basename "$logfile")" = "$(date +%Y%m%d).log" ] || { echo "log file $logfile"; exit 1; }
if iconv -f UTF-8 -t UTF-8 "$logfile" >/dev/null 2>&1; then
  echo "log is not in code page 932"; exit 1
fi
lines=$(wc -l <"$logfile")
crlf=$(grep -c $'\r$' "$logfile")
[ "$lines" -eq "$crlf" ] || { echo "$crlf of $lines lines end in CR LF"; exit 1; }
echo "daily log in code page 932"

# Closing asks first; Yes ends the application.
focus "$main"
xdotool key alt+F4
confirm=$(window '^終了$' "$main" 2>/dev/null || new_window "$main")
sleep 0.5
shoot "$confirm" quit
focus "$confirm"
xdotool key y
wait_log_in 'アプリケーションを終了します' "$work/app"
for _ in $(seq 100); do
  xdotool search --name "$app_title" >/dev/null 2>&1 || break
  sleep 0.1
done
echo "closed after confirmation"

logged() { log_text "$work/app" | grep -c "$1" || true; }

# Starts the application again once the previous process has ended (a second
# instance would be refused): config.ini is kept, so the password, then the
# no-docking-station notice, then the main window.
start_again() {
  local starts login notice
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  wait "$app"
  starts=$(logged 'アプリケーションを開始しました')
  wine64 "$work/app/tesrin-dock.exe" >>"$work/out.txt" 2>&1 &
  app=$!
  login=$(window "$app_title")
  focus "$login"
  xdotool type --delay 30 '418350'
  xdotool key Return
  notice=$(window '^Message$')
  focus "$notice"
  xdotool key Return
  for _ in $(seq 300); do
    [ "$(logged 'アプリケーションを開始しました')" -gt "$starts" ] && break
    sleep 0.1
  done
  window "$app_title" "$login" >/dev/null
  ends=$(logged 'アプリケーションを終了します')
}

# The application ends by itself, with status 0 and its end logged, and asks
# nothing meanwhile ($1 says what ended it).
expect_end() {
  local status=0
  for _ in $(seq 300); do
    kill -0 "$app" 2>/dev/null || break
    if xdotool search --onlyvisible --name '^終了$' >/dev/null 2>&1; then
      echo "$1: asked for confirmation"; exit 1
    fi
    sleep 0.1
  done
  kill -0 "$app" 2>/dev/null && { echo "$1: still running"; log_text "$work/app" | tail -5; exit 1; }
  wait "$app" || status=$?
  [ "$status" -eq 0 ] || { echo "$1: ended with status $status"; tail -20 "$work/out.txt"; exit 1; }
  [ "$(logged 'アプリケーションを終了します')" -eq $((ends + 1)) ] \
    || { echo "$1: the end was not logged"; log_text "$work/app" | tail -5; exit 1; }
}

# The session ends (log-off, shutdown): no question, the workers end as after
# a close, the application goes, and the session with it.
start_again
wine64 wineboot --end-session >"$work/wineboot.txt" 2>&1 &
ender=$!
expect_end "the end of the session"
for _ in $(seq 100); do kill -0 "$ender" 2>/dev/null || break; sleep 0.1; done
status=0
wait "$ender" || status=$?
[ "$status" -eq 0 ] || { echo "wineboot --end-session: status $status"; cat "$work/wineboot.txt"; exit 1; }
echo "ended with the session, without a question"

# WM_DESTROY without a close before it: the same end.
start_again
wine64 "$post_message" "${app_title//[\^\$]/}" destroy
expect_end "WM_DESTROY"
echo "ended after WM_DESTROY, without a question"
