#!/bin/bash
# The kernel scenarios inside the virtual machine, as its first process: the
# host's root is the machine's root (read-only, writes in memory), the
# docking stations are QEMU's hubs, the cameras usb-redir devices served by
# the simulator on the host. Here run the kernel's own USB stack (xhci, hub,
# usb-storage, sd, sg, vfat), udev, udisks and the application's workers on
# the real libusb and the Linux device services.
#
# The host hears from here through the console: lines "@@ sim ARGS" ask it to
# change the world (tesrin-sim ARGS), "@@ verdict ..." end the run. Results
# go to the host's run folder, shared as /out.
set -u
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8

# shellcheck source=guest-lib.sh
source "$(dirname "$0")/guest-lib.sh"
guest_mounts  # KV, KERNEL_DIR, BUILD, SRC
exec 3>/dev/console
verdict=failed
finish() {
  echo "@@ verdict $verdict" >&3
  sync
  echo o >/proc/sysrq-trigger
}
trap finish EXIT
fail() {
  echo "guest: FAILED: $*" >&3
  { echo "--- log"; cat /run/app/Log/*.log; echo "--- ports"; cat /run/app/ports.txt /run/app/stderr.txt
    echo "--- kernel"; dmesg | tail -60; echo "--- udisks"; tail -20 /run/udisksd.log; } >&3 2>&1
  exit 1
}
step() { echo "guest: $*" >&3; }

desktop_services
station_hubs /out/topology
cameras=$(jq '[.cameras[] | select(.at != null)] | length' "$SRC/tests/kernel/scenario.json")
cameras_up() { grep -l '^4255$' /sys/bus/usb/devices/*/idVendor 2>/dev/null | wc -l; }
all_cameras_up() { [ "$(cameras_up)" -ge "$cameras" ]; }
until_true 60 all_cameras_up || fail "only $(cameras_up) of $cameras cameras enumerated"
step "USB tree:"
lsusb -t >&3
lsusb | sort >&3

# --- The application's workers
app=/run/app
mkdir -p "$app" /srv/recordings
cp "$BUILD/tests/kernel/dock_engine" "$app/"
"$app/dock_engine" /srv/recordings move skip >"$app/ports.txt" 2>"$app/stderr.txt" &
engine=$!
log() { cat "$app"/Log/*.log 2>/dev/null; }
has_state() { grep -q "^\[$1\] state $2\( \|$\)" "$app/ports.txt"; }
logged() { log | grep -q -- "$1"; }
wait_state() { until_true "${3:-240}" has_state "$1" "$2" || fail "[$1] never reached state $2"; }
manifest_lines() { cat /srv/recordings/"$1"/*.sha256 2>/dev/null | wc -l; }

# The application numbers the stations in the order libusb lists them, which
# on Linux need not be the order of their ports: the held camera, on port 8
# of the world's second station, tells which number that station got.
until_true 120 logged ':8\] FWの更新が必要です' || fail "no camera held on a port 8"
second=$(log | sed -n 's/.*\[\([0-9]\):8\] FWの更新が必要です.*/\1/p' | head -1)
first=$((3 - second))
printf 'dock1 %s\ndock2 %s\n' "$first" "$second" >/out/docks
# The application's name for port P of the world's station dockN.
at() { if [ "$1" = dock1 ]; then echo "$first:$2"; else echo "$second:$2"; fi; }
step "stations: the world's dock1 is the application's $first, dock2 is $second"

# (a) Two stations, three cameras collected and sent back, one held.
step "(a) two stations: dock1:1, dock1:6, dock2:3 collected; dock2:8 held"
wait_state "$(at dock2 8)" 1
for port in "$(at dock1 1)" "$(at dock1 6)" "$(at dock2 3)"; do wait_state "$port" 11; done
step "(a) done"

# (b) A camera pulled out while its recordings are moved.
step "(b) camera 10005 docked at dock2:1, pulled out after two verified recordings"
echo "@@ sim plug pulled dock2 1" >&3
two_verified() { [ "$(manifest_lines 10005/U00005)" -ge 2 ]; }
until_true 240 two_verified || fail "no two recordings of 10005 verified"
echo "@@ sim unplug pulled" >&3
pulled_at=$(at dock2 1)
until_true 60 logged "\\[$pulled_at\\] ファイル収集を中断しました" || fail "the run of $pulled_at did not end incomplete"
until_true 60 logged "\\[$pulled_at\\] カメラ切断" || fail "$pulled_at not released"
(cd /srv/recordings/10005/U00005 && find . -type f | sort | xargs -r sha256sum) >/out/pulled-save.sha256
step "(b) done: $(manifest_lines 10005/U00005) recordings verified before the cable went"

# (c) Docked again on other ports: the camera sent back from 1:1 and the
# pulled one, whose remaining recordings are collected now.
step "(c) 10001 from dock1:1 to dock2:4, 10005 at dock1:2"
echo "@@ sim plug cam1 dock2 4" >&3
echo "@@ sim plug pulled dock1 2 mode=simple" >&3
until_true 60 logged "\\[$(at dock1 1)\\] カメラ切断" || fail "$(at dock1 1) not released"
wait_state "$(at dock2 4)" 11
wait_state "$(at dock1 2)" 11
step "(c) done"

# (d) Twins: a second camera with the same IDs docked while the first is off
# the bus on its way to mass-storage mode is held, the first collected when
# it arrives; the second is collected once the first is taken out.
last_state() { grep "^\[$1\] state" "$app/ports.txt" | tail -1 | cut -d' ' -f3; }
step "(d) twins 10006: twin1 at dock1:3 switches, twin2 docked at dock1:4 meanwhile"
echo "@@ sim plug twin1 dock1 3" >&3
until_true 120 logged "\\[$(at dock1 3)\\] カメラ切断(MSCモードに遷移中)" || fail "twin1 never left for mass-storage mode"
echo "@@ sim plug twin2 dock1 4" >&3
wait_state "$(at dock1 4)" 5
echo "@@ sim clear twin1" >&3
echo "@@ sim unplug twin1" >&3
echo "@@ sim plug twin1 dock1 3 mode=msc" >&3
wait_state "$(at dock1 3)" 11
[ "$(last_state "$(at dock1 4)")" = 5 ] || fail "twin2 not held while twin1 is docked"
echo "@@ sim unplug twin1" >&3
wait_state "$(at dock1 4)" 11
step "(d) done"

# (e) A camera docked in mass-storage mode while the workers run is sent back
# to simple mode, checked there and collected.
step "(e) 10007 docked at dock2:5 in mass-storage mode"
echo "@@ sim plug late dock2 5 mode=msc" >&3
wait_state "$(at dock2 5)" 11
logged "\\[$(at dock2 5)\\] カメラ(MSCモード)を検出しました(シンプルモードに戻して確認します)" || fail "late not taken for a docked camera"
step "(e) done"

kill -TERM "$engine"
wait "$engine" || fail "the workers did not end cleanly"
verdict=passed
for port in 1:1 1:2 1:3 1:4 1:5 1:6 1:8 2:1 2:2 2:3 2:4 2:5 2:6 2:8; do
  echo "--- [$port]" >&3
  log | grep -F "[$port]" >&3
done
cp -a /srv/recordings /out/recordings
cp "$app"/Log/*.log "$app/ports.txt" "$app/stderr.txt" /out/
