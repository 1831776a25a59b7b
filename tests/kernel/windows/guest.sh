#!/bin/bash
# The Windows mass-storage scenario inside the virtual machine, as its first
# process (scripts/kernel-windows-test.sh boots it): the kernel's own USB
# stack (xhci, hub, usb-storage, sd, sg, vfat) meets a camera in
# mass-storage mode served by the simulator on the host; Debian's Wine runs
# the Windows build's probe (msc_probe.cpp) on the camera's drive letter.
#
# The letter: Wine's mount manager gives a udisks disk a letter of type
# "fixed" (it has no type for a removable disk), while Windows reports a
# USB camera's volume as removable, which the application's drive search
# demands. So the letter is made as Wine documents it for a removable
# drive: dosdevices "m:" the volume's mount point, "m::" its block device
# (what Wine's SCSI pass-through and its volume information open), and
# HKLM\Software\Wine\Drives "m:"="floppy".
#
# The host hears from here through the console: lines "@@ sim ARGS" ask it
# to change the world (tesrin-sim ARGS), "@@ verdict ..." ends the run.
# Results go to the host's run folder, shared as /out.
set -u
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8

# shellcheck source=../guest-lib.sh
source "$(dirname "$0")/../guest-lib.sh"
guest_mounts  # KV, KERNEL_DIR, WINE_BIN, WINE_PREFIX, WINE_CACHE, PASSTHROUGH_FAULT
exec 3>/dev/console
echo >&3  # the firmware's last words end without a line end
verdict=failed
finish() {
  echo "@@ verdict $verdict" >&3
  sync
  echo o >/proc/sysrq-trigger
}
trap finish EXIT
fail() {
  echo "guest: FAILED: $*" >&3
  { echo "--- probe"; cat /out/probe.txt; echo "--- kernel"; dmesg | tail -40; } >&3 2>&1
  exit 1
}
step() { echo "guest: $*" >&3; }
t0=$(date +%s.%N)
elapsed() { echo "$(date +%s.%N) $t0" | awk '{printf "%.1f s", $1 - $2}'; }

# The USB and SCSI drivers only: no udisks, whose disks Wine's mount
# manager would take over, the camera's letter included, as fixed drives.
modprobe -a xhci_pci usb_storage sd_mod sg vfat nls_cp437 nls_ascii || fail "modules do not load"
station_hubs /out/topology

# The camera docked in mass-storage mode: its USB device, then its disk's
# partition.
echo "@@ sim plug cam1 dock1 1 mode=msc" >&3
usb_msc() { grep -l '^2588$' /sys/bus/usb/devices/*/idVendor 2>/dev/null | head -1; }
msc_up() { [ -n "$(usb_msc)" ]; }
until_true 60 msc_up || fail "no camera in mass-storage mode enumerated"
msc_dev=$(dirname "$(usb_msc)")
partition() { for p in /sys/class/block/sd*1; do [ -e "$p" ] && basename "$p"; done | head -1; }
has_partition() { [ -n "$(partition)" ] && [ -b "/dev/$(partition)" ]; }
until_true 60 has_partition || fail "the camera's disk has no partition"
part=$(partition)
disk=${part%1}
step "camera at $(basename "$msc_dev") ($(cat "$msc_dev/idVendor"):$(cat "$msc_dev/idProduct")), disk /dev/$disk: $(cat "/sys/class/block/$disk/device/vendor") $(cat "/sys/class/block/$disk/device/model") $(cat "/sys/class/block/$disk/device/rev"), removable $(cat "/sys/class/block/$disk/removable") ($(elapsed))"
lsusb -t >&3

mkdir -p /run/camera
mount -t vfat -o ro "/dev/$part" /run/camera || fail "the camera's volume does not mount"

# --- Wine: the prefix of the Windows tests, read through the overlay.
export WINEPREFIX=$WINE_PREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
wine=(env LOCPATH="$WINE_CACHE/locale" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 DISPLAY=)
ln -sfn /run/camera "$WINEPREFIX/dosdevices/m:"
ln -sfn "/dev/$part" "$WINEPREFIX/dosdevices/m::"
printf '\n[Software\\\\Wine\\\\Drives] 1767225600\n"m:"="floppy"\n' >>"$WINEPREFIX/system.reg"
"${wine[@]}" "$WINE_BIN/wineserver" -p
timeout 180 "${wine[@]}" "$WINE_BIN/wine64" cmd /c ver >/dev/null 2>&1 || fail "Wine does not start"
step "Wine started ($(elapsed))"

# --- The probe: drive services, drive search, commands. (Run from the
# machine's memory: Wine maps a program's image, which the run folder's
# uncached 9p mount does not serve whole.)
mkdir -p /run/probe
cp /out/probe.exe /run/probe/msc_probe.exe
step "msc_probe M: (pass-through fault: ${PASSTHROUGH_FAULT:-none})"
TESRIN_PASSTHROUGH_FAULT=$PASSTHROUGH_FAULT timeout 180 "${wine[@]}" "$WINE_BIN/wine64" /run/probe/msc_probe.exe M pilnox 10001 \
  >/out/probe.txt 2>/out/probe.err
probe_rc=$?
sed 's/^/  /' /out/probe.txt >&3
step "probe ended with status $probe_rc ($(elapsed))"

# --- The restart: the camera leaves the bus and comes back in simple mode.
msc_gone() { [ ! -e "$msc_dev/idVendor" ] || [ "$(cat "$msc_dev/idVendor" 2>/dev/null)" != 2588 ]; }
simple_up() { grep -q '^4255$' /sys/bus/usb/devices/*/idVendor 2>/dev/null; }
if until_true 20 msc_gone; then
  step "the camera left the bus ($(elapsed)): $(dmesg | grep 'USB disconnect' | tail -1)"
  echo left >/out/bus
  if until_true 30 simple_up; then
    step "the camera is back in simple mode ($(elapsed))"
    echo simple >>/out/bus
  fi
fi
"${wine[@]}" "$WINE_BIN/wineserver" -k 2>/dev/null
[ "$probe_rc" -eq 0 ] || fail "the probe failed"
grep -qx left /out/bus 2>/dev/null || fail "the camera did not leave the bus after reboot"
grep -qx simple /out/bus || fail "the camera did not come back in simple mode"
verdict=passed
