# Sourced by scripts that drive the application from outside, like an
# operator, on the simulator (X keyboard and pointer through xdotool).
# The caller sets: work (a scratch folder), exe (the application) and sim
# (the simulator's tool) before calling start_first_run.

app_title='^Tesrin 8-Port Docking Station$'
app_pid=

# Copies the application into the scratch folder (it keeps config.ini and
# Log beside itself) and starts it on a fresh simulated world (the default
# scenario, or the file named by $scenario).
start_first_run() {
  cp "$exe" "$work/${1:-tesrin-dock}"
  mkdir -p "$work/recordings"
  "$sim" run --state "$work/world" ${scenario:+--scenario "$scenario"} -- "$work/${1:-tesrin-dock}" --reset-config \
    >"$work/out.txt" 2>&1 &
  app_pid=$!
}

# Stops the application and the simulator's daemon and waits until both have
# ended, so that neither still writes into the scratch folder afterwards.
stop_app() {
  if [ -n "$app_pid" ]; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  local daemon
  daemon=$(cat "$work/world/sim.pid" 2>/dev/null || true)
  "$sim" stop --state "$work/world" >/dev/null 2>&1 || true
  if [ -n "$daemon" ]; then
    for _ in $(seq 100); do
      kill -0 "$daemon" 2>/dev/null || break
      sleep 0.1
    done
  fi
}

# A visible window whose name matches $1, other than the one given as $2.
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

# Without a window manager the keyboard follows the pointer: put it on the
# window and give the window the focus before typing.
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

# Waits for a line in the application's log, at most $2 seconds (30 by default).
wait_log() {
  for _ in $(seq $(( ${2:-30} * 10 ))); do
    grep -q "$1" "$work"/Log/*.log 2>/dev/null && return 0
    sleep 0.1
  done
  echo "log line not found: $1"; cat "$work"/Log/*.log "$work/out.txt" 2>/dev/null; return 1
}

# The first start's two prompts: the default password, then the save folder.
# Prints the save-folder dialog's window id.
log_in_first_time() {
  local login folder
  login=$(window "$app_title")
  focus "$login"
  xdotool type --delay 20 '418350'
  xdotool key Return
  wait_log 'アプリケーションにログインしました' >&2
  folder=$(window "$app_title" "$login")
  focus "$folder"
  xdotool type --delay 10 "$work/recordings"
  xdotool key Return
  echo "$folder"
}
