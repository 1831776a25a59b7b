#!/bin/bash
# The kernel scenarios inside the virtual machine, as its first process: the
# host's root is the machine's root (read-only, writes in memory), the
# docking stations are QEMU's hubs, the cameras usb-redir devices served by
# the simulator on the host. Here run the kernel's own USB stack (xhci, hub,
# usb-storage, sd, sg, vfat), udev, udisks and the application's workers on
# the real libusb and the Linux device services.
#
# The scenario (/out/scenario.json, copied there by the host) lists the
# steps; tests/kernel/steps.sh says what each kind does, and every file in
# tests/kernel/steps.d/ may add kinds of its own.
#
# The host hears from here through the console: lines "@@ sim ARGS" ask it to
# change the world (tesrin-sim ARGS), "@@ verdict ..." end the run. Results
# go to the host's run folder, shared as /out; the workers' program runs
# from there (/out/app), so its daily log and port states are on the host
# as they are written, however the machine ends.
set -u
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8

here=$(dirname "$0")
# shellcheck source=guest-lib.sh
source "$here/guest-lib.sh"
guest_mounts  # KV, KERNEL_DIR, BUILD, SRC
exec 3>/dev/console
echo >&3  # after what the firmware left on the console's line
verdict="failed: the guest ended early"
app=/out/app
finish() {
  trap - EXIT
  engine_stop quietly
  save_results
  echo "@@ verdict $verdict" >&3
  sync
  echo o >/proc/sysrq-trigger
  while :; do :; done  # the machine goes off (the first process must not end before)
}
trap finish EXIT
fail() {
  echo "guest: FAILED: $*" >&3
  { echo "--- log"; cat "$app"/Log/*.log; echo "--- ports"; cat "$app/ports.txt" "$app/stderr.txt"
    echo "--- kernel"; dmesg | tail -60; echo "--- udisks"; tail -20 /run/udisksd.log; } >&3 2>&1
  verdict="failed: ${step_name:+$step_name: }$*"
  exit 1
}
say() { echo "guest: $*" >&3; }

scenario=/out/scenario.json
guest_sees "$SRC/tests/kernel/steps.sh" "$BUILD/tests/kernel/dock_engine" "$KERNEL_DIR/lib/modules/$KV" "$scenario"
# shellcheck source=steps.sh
source "$here/steps.sh"
for extra in "$here"/steps.d/*.sh; do
  [ -f "$extra" ] || continue
  # shellcheck source=/dev/null
  source "$extra"
done

desktop_services
station_hubs /out/topology
cameras=$(jq '[.world.cameras[] | select(.at != null)] | length' "$scenario")
cameras_up() { grep -lE '^(4255|2588)$' /sys/bus/usb/devices/*/idVendor 2>/dev/null | wc -l; }
all_cameras_up() { [ "$(cameras_up)" -ge "$cameras" ]; }
until_true 60 all_cameras_up || fail "only $(cameras_up) of $cameras cameras enumerated"
say "USB tree:"
lsusb -t >&3
lsusb | sort >&3

run_steps "$scenario"
engine_stop
verdict=passed
for port in $(sed -n 's/^\[\([0-9]*:[0-9]*\)\] state .*/\1/p' "$app/ports.txt" | sort -t: -k1,1n -k2,2n -u); do
  echo "--- [$port]" >&3
  cat "$app"/Log/*.log | grep -F "[$port]" >&3
done
