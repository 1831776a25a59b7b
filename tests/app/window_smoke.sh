#!/usr/bin/env bash
# The real executable on the simulator's default scenario, driven from outside
# with the keyboard like an operator: first start with --reset-config,
# password, save folder, main window; then the camera at dock 1, port 1 is
# collected and its button turns green with "完了". Last, another program
# destroys the main window on the display: the application ends by itself,
# as after a close, with status 0.
set -euo pipefail
# The keyboard input goes to whichever window the pointer is on, and other
# tests of the suite show the application's dialogs, with the same titles, on
# the suite's display: this test runs on an X server of its own.
if [ -z "${TESRIN_OWN_DISPLAY:-}" ]; then
  source "$(dirname "$0")/../../scripts/common.sh"
  TESRIN_OWN_DISPLAY=1 exec xvfb-run "${xvfb_args[@]}" "$0" "$@"
fi
exe="$1"
sim="$2"
source "$(dirname "$0")/../../scripts/operator.sh"

work=$(mktemp -d)
trap 'stop_app; rm -rf "$work"' EXIT

start_first_run "tesrin-e2e-$$"
folder=$(log_in_first_time)
wait_log 'アプリケーションを開始しました'
wait_log 'ドッキングステーションを2台検出しました'
main=$(window "$app_title" "$folder")
grep -q "data=" "$work/config.ini"
echo "main window is up"

# Collected and back in simple mode.
wait_log '\[1:1\] カメラ(シンプルモード)を検出しました(MSCモードからの遷移)' 180
sleep 1
colour=$(import -window root -crop 1x1+500+300 -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}')
[ "$colour" = "#B9D08B" ] || { echo "button of 1:1 is $colour, not green"; exit 1; }
collected=$(find "$work/recordings/10001/U00001" -type f ! -name '*.sha256' ! -name '*.html' ! -name '*.csv' | wc -l)
[ "$collected" -eq 4 ] || { echo "collected $collected files, not 4"; find "$work/recordings"; exit 1; }
(cd "$work/recordings/10001/U00001" && sha256sum -c --quiet --strict ./*.sha256) ||
  { echo "the run's manifest does not check"; exit 1; }
if find "$work/recordings" -name '*partial*' | grep -q .; then
  echo "partial files left behind"; exit 1
fi
echo "camera 1:1 collected"

# Another client of the X server destroys the main window.
python3 - "$main" <<'EOF'
import ctypes, sys
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
x11.XDestroyWindow(display, int(sys.argv[1]))
x11.XCloseDisplay(display)
EOF
for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && { echo "still running without its window"; exit 1; }
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || { echo "ended with status $status without its window"; tail -20 "$work/out.txt"; exit 1; }
wait_log 'アプリケーションを終了します' 1
echo "ended by itself once its window was destroyed on the display"
