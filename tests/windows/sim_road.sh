#!/usr/bin/env bash
# The Windows executable under Wine on the device simulator (its daemon
# native on Linux, reached over loopback TCP; the stand-in libusb-1.0.dll
# beside a copy of the executable), driven like an operator, and the Linux
# executable on the same worlds for reference:
#
# 1. The default scenario from a first start (--reset-config, password,
#    save folder): the cameras at 1:1, 1:2, 1:6 and 2:3 are checked, switched
#    to mass-storage mode, collected into SaveFolder/cameraID/userID/ (every
#    file byte for byte as on the camera, the run's manifest checking) and
#    sent back to simple mode; the old-firmware camera at 2:8 is held in
#    simple mode (LED 0x35) and never switched; the buttons show it (green,
#    yellow) and the dock list is saved as windows-sim-collected.png.
# 2. A camera pulled out mid-collection (the simulator's "vanish" after three
#    recordings, reads slowed to 4 MB/s), as the Linux collection suite
#    does it: the run ends incomplete saying why, nothing collected is half
#    written, fewer recordings are saved than the camera holds; docked again
#    without the fault, the skipped set is completed.
#
# The daily log (code page 932, Log\ beside the executable) is compared line
# by line with the Linux run's, per port and for the lines of no port, apart
# from times, the save folder's path and drive letters.
#
#   sim_road.sh <tesrin-dock.exe> <stand-in libusb-1.0.dll> <Linux build folder>
#
# Needs the Linux build's simulator and executable; without them the test is
# skipped (exit 77).
set -euo pipefail
exe="$1"
standin="$2"
linux_build="$3"
sim="$linux_build/sim/tesrin-sim"
linux_exe="$linux_build/app/tesrin-dock"
for f in "$sim" "$linux_exe"; do
  [ -x "$f" ] || { echo "no $f: build the Linux tree there first; skipped"; exit 77; }
done
source "$(dirname "$0")/wine-test.sh"

work=$(mktemp -d)
app_pid=
world=
cleanup() {
  [ -z "$app_pid" ] || { kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; }
  stop_wine
  for w in "$work"/*/world; do
    [ -d "$w" ] && "$sim" stop --state "$w" >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

collected_ports=(1:1 1:2 1:6 2:3)
collected_cameras=(cam1 cam2 cam3 cam4)
bulk_settings='[4,2,6,1,1,1,1,0,0,0,1]'
# The camera pulled out mid-collection, docked at 1:3.
pulled='{"name": "pulled", "at": {"dock": "dock1", "port": 3}, "firmware": "0x0102",
  "camera_id": "10005", "user_id": "U00005",
  "recordings": [{"folder": "DCIM/100MEDIA", "count": 8, "size": 200000}],
  "faults": {"vanish": {"files": 3}, "read_rate": {"bps": 4000000}}}'

status() { "$sim" status --state "$world"; }
camera() { status | jq -c --arg n "$1" '.cameras[] | select(.name == $n)'; }
fail() { echo "$*"; exit 1; }

# Runs the program (from folder $1, on world $2) with its first-start
# prompts answered; the save folder is typed as $3.
start_and_log_in() {
  local dir="$1" save="$2" login folder
  login=$(window "$app_title")
  focus "$login"
  xdotool type --delay 30 '418350'
  xdotool key Return
  wait_log_in 'アプリケーションにログインしました' "$dir"
  folder=$(window "$app_title" "$login")
  focus "$folder"
  xdotool type --delay 10 "$save"
  sleep 0.5
  xdotool key Return
  wait_log_in 'アプリケーションを開始しました' "$dir" 60
  wait_log_in 'ドッキングステーションを2台検出しました' "$dir"
  main=$(window "$app_title" "$folder")
}

# The recordings of a camera as they are on its volume (below DCIM), each
# compared byte for byte with its copy in SaveFolder/cameraID/userID; the
# destination holds nothing else but the runs' manifests, which check, and
# beside each its report and table, which list every recording of it.
expect_collected() {
  local recordings="$1" cam="$2" json volume dest f n=0
  json=$(camera "$cam")
  volume=$(jq -r .volume <<<"$json")
  dest="$recordings/$(jq -r .camera_id <<<"$json")/$(jq -r .user_id <<<"$json")"
  [ -d "$volume/DCIM" ] || fail "$cam: no volume at $volume"
  while IFS= read -r -d '' f; do
    cmp -s "$volume/DCIM/$f" "$dest/$f" || fail "$cam: $f not collected as it is on the camera"
    n=$((n + 1))
  done < <(cd "$volume/DCIM" && find . -type f -printf '%P\0')
  [ "$n" -gt 0 ] || fail "$cam: no recordings on the camera"
  local saved
  saved=$(cd "$dest" && find . -type f ! -name '*.sha256' ! -name '*.html' ! -name '*.csv' | wc -l)
  [ "$saved" -eq "$n" ] || fail "$cam: $saved files at the destination for $n recordings"
  (cd "$dest" && sha256sum -c --quiet --strict ./*.sha256) || fail "$cam: the manifests do not check"
  local manifest hash
  for manifest in "$dest"/*.sha256; do
    [ -f "${manifest%.sha256}.html" ] || fail "$cam: no report beside $manifest"
    while read -r hash f; do
      grep -q ",$hash,.*,$f," "${manifest%.sha256}.csv" || fail "$cam: $f not in the table beside $manifest"
    done <"$manifest"
  done
  ! find "$dest" -name '*partial*' | grep -q . || fail "$cam: partial files left behind"
  echo "$cam: $n recordings collected into $dest"
}

# Checked, switched, collected and sent back: as the daemon saw it.
expect_sent_back() {
  local cam="$1" json
  json=$(camera "$cam")
  [ "$(jq -r .mode <<<"$json")" = simple ] || fail "$cam is not back in simple mode: $json"
  [ -n "$(jq -r .clock_set <<<"$json")" ] || fail "$cam: clock not set"
  [ "$(jq -c .settings <<<"$json")" = "$bulk_settings" ] || fail "$cam: settings $(jq -c .settings <<<"$json")"
  jq -e '[.commands[] | select(.command == "SetMSDC" and .status == 1)] | length == 1' <<<"$json" >/dev/null \
    || fail "$cam: not switched to mass-storage mode once"
  jq -e '[.commands[] | select(.channel == "scsi" and .command == "reboot" and .status == 1)] | length == 1' \
    <<<"$json" >/dev/null || fail "$cam: not sent back once"
  [ "$(jq -c '[.led[] | [.mode, .code]]' <<<"$json")" = '[["msc","0x31"],["msc","0x30"],["simple","0x33"]]' ] \
    || fail "$cam: LED $(jq -c .led <<<"$json")"
}

# The old-firmware camera: held in simple mode, its LED saying so, never
# switched, nothing collected.
expect_held() {
  local recordings="$1" cam="$2" json
  json=$(camera "$cam")
  [ "$(jq -r .mode <<<"$json")" = simple ] || fail "$cam: $(jq -r .mode <<<"$json")"
  [ "$(jq -c '[.led[] | [.mode, .code]]' <<<"$json")" = '[["simple","0x35"]]' ] \
    || fail "$cam: LED $(jq -c .led <<<"$json")"
  jq -e '[.commands[] | select(.command == "SetMSDC")] | length == 0' <<<"$json" >/dev/null \
    || fail "$cam: switched although held"
  [ ! -e "$recordings/$(jq -r .camera_id <<<"$json")" ] || fail "$cam: something collected although held"
  echo "$cam: held"
}

# The daily log as UTF-8 without times, the save folder as <save> (its
# separators as /), manifest times and drive letters as placeholders.
normalised_log() {
  local dir="$1" save="$2"
  log_text "$dir" | tr -d '\r' | sed -E 's/^[0-9]{4}\/[0-9]{2}\/[0-9]{2} [0-9:.]+: //' \
    | SAVE="$save" awk '{ i = index($0, ENVIRON["SAVE"]);
        if (i) { rest = substr($0, i + length(ENVIRON["SAVE"])); gsub(/\\/, "/", rest);
                 $0 = substr($0, 1, i - 1) "<save>" rest }
        print }' \
    | sed -E 's/[0-9]{8}-[0-9]{6}\.sha256/<time>.sha256/g; s/\([D-Z]:,/(<drive>:,/'
}

# The lines of one port ("1:3"), or with "-" those of no port, of a log.
port_lines() {
  if [ "$1" = - ]; then grep -v '^\[[0-9]:[0-9]\] ' "$2" || true; else grep -F "[$1] " "$2" || true; fi
}

# The same lines, port by port, in the two logs.
expect_same_lines() {
  local p
  for p in - 1:1 1:2 1:3 1:6 2:3 2:8; do
    diff <(port_lines "$p" "$1") <(port_lines "$p" "$2") >/dev/null && continue
    echo "port $p: the Windows log (>) differs from the Linux log (<):"
    diff <(port_lines "$p" "$1") <(port_lines "$p" "$2") || true
    exit 1
  done
}

# Waits until a pattern matches $3 lines of the log of folder $2, at most
# $4 seconds.
wait_count() {
  for _ in $(seq $(( $4 * 10 ))); do
    [ "$(log_text "$2" | grep -c "$1" || true)" -ge "$3" ] && return 0
    sleep 0.1
  done
  echo "log line not found $3 times: $1"; log_text "$2"; return 1
}

# The first docking of the pulled camera ends incomplete, with fewer
# recordings saved than it holds and each of them whole, and the camera,
# gone, is not sent back. Docked again without the fault, it is a new
# camera: checked, collected (the skipped set completed) and sent back.
pull_mid_collection() {
  local dir="$1" recordings="$2" dest total saved volume f
  local back='\[1:3\] カメラ(シンプルモード)を検出しました(MSCモードからの遷移)'
  dest="$recordings/10005/U00005"
  [ "$pull" -eq 1 ] || return 0
  "$sim" add-camera "$pulled" --state "$world" >/dev/null
  wait_log_in '\[1:3\] ファイル収集を中断しました' "$dir" 120
  for _ in $(seq 100); do
    [ "$(camera pulled | jq -r .letter)" = "" ] && break
    sleep 0.1
  done
  [ "$(camera pulled | jq -r .letter)" = "" ] || fail "the pulled camera's drive is still there"
  total=$(camera pulled | jq '[.files[] | select(.path | startswith("DCIM/"))] | length')
  saved=$(cd "$dest" && find . -type f ! -name '*.sha256' ! -name '*.html' ! -name '*.csv' | wc -l)
  [ "$saved" -lt "$total" ] || fail "$saved of $total recordings saved from a camera pulled mid-collection"
  ! find "$dest" -name '*partial*' | grep -q . || fail "partial files left behind"
  volume=$(camera pulled | jq -r .volume)
  while IFS= read -r -d '' f; do
    cmp -s "$dest/$f" "$volume/DCIM/$f" || fail "$f saved otherwise than on the camera"
  done < <(cd "$dest" && find . -type f ! -name '*.sha256' ! -name '*.html' ! -name '*.csv' -printf '%P\0')
  echo "pulled mid-collection: $saved of $total recordings saved, each whole"

  "$sim" clear pulled --state "$world" >/dev/null
  "$sim" plug pulled dock1 3 mode=simple --state "$world" >/dev/null
  wait_count "$back" "$dir" 1 180
  expect_collected "$recordings" pulled
  echo "docked again: checked, collected and sent back"
}

# The lines of port 1:3 without what depends on the moment the camera went:
# which recordings could no longer be read, the counts, the cause the run
# gives (the camera gone, or its files unreadable when the last of them
# failed before the drive went), the commands that no longer reached it, and
# where the USB thread's "カメラ切断" falls among the run's last lines (it
# logs the camera gone when it sees it leave the bus, while the run ends
# after its file in hand): those lines are counted apart (pulled_departures).
pulled_outline() {
  port_lines 1:3 "$1" | grep -v -e 'を収集できませんでした' -e 'カメラ切断(ファイル収集中)' \
    -e 'カメラのファイルを読み取れませんでした' -e ' failed$' -e '^\[1:3\] カメラ切断$' \
    | sed -E 's/[0-9]+件/<n>件/; s/\([0-9]+\/[0-9]+\)/(<k>\/<n>)/'
}
pulled_departures() {
  port_lines 1:3 "$1" | grep -c '^\[1:3\] カメラ切断$' || true
}

# Reads are slowed down and counted with fanotify permission events, which
# need root (or CAP_SYS_ADMIN); without them nothing is pulled mid-collection.
pull=1

# Linux, for reference.
dir="$work/linux"
world="$dir/world"
mkdir -p "$dir/recordings"
cp "$linux_exe" "$dir/tesrin-dock"
"$sim" run --state "$world" -- "$dir/tesrin-dock" --reset-config >"$dir/out.txt" 2>&1 &
app_pid=$!
start_and_log_in "$dir" "$dir/recordings"
for p in "${collected_ports[@]}"; do
  wait_log_in "\\[$p\\] カメラ(シンプルモード)を検出しました(MSCモードからの遷移)" "$dir" 240
done
wait_log_in '\[2:8\] FWの更新が必要です' "$dir"
sleep 2
normalised_log "$dir" "$dir/recordings" >"$work/linux-road.log"
if ! status | jq -e .read_throttle >/dev/null; then
  pull=0
  echo "the simulator cannot slow reads down here: no camera pulled mid-collection"
fi
pull_mid_collection "$dir" "$dir/recordings"
sleep 2
normalised_log "$dir" "$dir/recordings" >"$work/linux-pulled.log"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=
"$sim" stop --state "$world" >/dev/null
echo "Linux run done"

# Windows.
dir="$work/windows"
world="$dir/world"
mkdir -p "$dir/app" "$dir/recordings"
"$sim" start --state "$world"
port=$(cat "$world/sim.port")
cp "$exe" "$dir/app/tesrin-dock.exe"
cp "$standin" "$dir/app/libusb-1.0.dll"
use_scratch_prefix
save="Z:${dir//\//\\}\\recordings"
unset TESRIN_SIM_SOCKET
export TESRIN_SIM_TCP="127.0.0.1:$port"
wine64 "$dir/app/tesrin-dock.exe" --reset-config >"$dir/out.txt" 2>&1 &
start_and_log_in "$dir/app" "$save"
echo "main window is up on the simulated stations"

for p in "${collected_ports[@]}"; do
  wait_log_in "\\[$p\\] カメラ(シンプルモード)を検出しました(MSCモードからの遷移)" "$dir/app" 240
done
wait_log_in '\[2:8\] FWの更新が必要です' "$dir/app"
sleep 2
for cam in "${collected_cameras[@]}"; do
  expect_collected "$dir/recordings" "$cam"
  expect_sent_back "$cam"
done
expect_held "$dir/recordings" oldfw

# The buttons: green and done for the collected ports, yellow for the held
# one, white for an empty one. Groups of four columns (ports 7 5 3 1 over
# 8 6 4 2), the second station beside the first.
button_colour() {
  local dock="${1%:*}" port="${1#*:}" column x y
  column=$(( (8 - port) / 2 ))
  x=$(( 108 + 119 * column + 567 * (dock - 1) ))
  y=$(( port % 2 ? 290 : 420 ))
  import -window "$main" -crop "1x1+$x+$y" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}'
}
for p in "${collected_ports[@]}"; do
  [ "$(button_colour "$p")" = '#B9D08B' ] || fail "button of $p is $(button_colour "$p"), not green"
done
[ "$(button_colour 2:8)" = '#FFF1AB' ] || fail "button of 2:8 is $(button_colour 2:8), not yellow"
[ "$(button_colour 1:3)" = '#FFFFFF' ] || fail "button of the empty 1:3 is $(button_colour 1:3)"
shoot "$main" sim-collected
echo "the dock list shows the collected ports done and the held one held"

normalised_log "$dir/app" "$save" >"$work/windows-road.log"
expect_same_lines "$work/linux-road.log" "$work/windows-road.log"
echo "the daily log has the Linux run's lines ($(wc -l <"$work/windows-road.log") lines)"

if [ "$pull" -eq 1 ]; then
  pull_mid_collection "$dir/app" "$dir/recordings"
  sleep 2
  normalised_log "$dir/app" "$save" >"$work/windows-pulled.log"
  diff <(pulled_outline "$work/linux-pulled.log") <(pulled_outline "$work/windows-pulled.log") \
    || fail "port 1:3: the Windows log (>) differs from the Linux log (<)"
  [ "$(pulled_departures "$work/linux-pulled.log")" = "$(pulled_departures "$work/windows-pulled.log")" ] \
    || fail "port 1:3: the camera logged gone $(pulled_departures "$work/windows-pulled.log") times, on Linux $(pulled_departures "$work/linux-pulled.log")"
  echo "the camera pulled mid-collection: the same outcome and lines as on Linux"
fi

# Closing asks first; Yes ends the application.
focus "$main"
xdotool key alt+F4
confirm=$(window '^終了$' "$main" 2>/dev/null || new_window "$main")
focus "$confirm"
xdotool key y
wait_log_in 'アプリケーションを終了します' "$dir/app"
echo "closed after confirmation"
