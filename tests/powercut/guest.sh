#!/bin/bash
# One boot of the power-cut batch inside the virtual machine, as its first
# process (scripts/power-cut-test.sh boots it again after every cut): the
# destination disk (/dev/vda, one file system on the whole disk) is checked
# and repaired as a PC does after a power loss, mounted, and everything on
# it listed with its SHA-256 for the host, which checks it against the
# cameras; then, unless this is the last boot, the application's workers
# collect the docked cameras onto it in move mode until the host cuts the
# power (kills the machine).
#
# To the host through the console: "@@ collecting" once a collection runs,
# "@@ idle" when every camera is done before the cut came, "@@ checked" at
# the end of the last boot, "@@ failed ..." when the boot cannot go on.
# Results go to /out/boot-N (N from the env file).
set -u
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8

# shellcheck source=../kernel/guest-lib.sh
source "$(dirname "$0")/../kernel/guest-lib.sh"
guest_mounts  # KV, KERNEL_DIR, BUILD, SRC, FS, BOOT, LAST, FAULT
exec 3>/dev/console
echo >&3  # after what the firmware left on the console's line
fail() {
  echo "@@ failed $*" >&3
  { echo "--- kernel"; dmesg | tail -40; } >&3 2>&1
  sync
  echo o >/proc/sysrq-trigger
  sleep 10
}
out=/out/boot-$BOOT
mkdir -p "$out"
# The boot's steps on the console, with the seconds since the kernel began.
mark() { echo "guest: $(cut -d' ' -f1 /proc/uptime) s: $*" >&3; }
mark "up"

# --- The destination: repaired, mounted, listed.
modprobe -a virtio_blk || fail "no virtio disk"
case $FS in
  ext4) modprobe ext4; repair=(e2fsck -fy /dev/vda) ;;
  vfat) modprobe -a vfat nls_cp437 nls_ascii; repair=(fsck.vfat -a -w /dev/vda) ;;
  exfat) modprobe exfat; repair=(fsck.exfat -y /dev/vda) ;;
  *) fail "unknown file system $FS" ;;
esac
until_true 30 test -b /dev/vda || fail "no /dev/vda"
"${repair[@]}" >"$out/fsck.log" 2>&1
echo $? >"$out/fsck.rc"
mark "disk repaired"
mkdir -p /mnt/dest
mount -t "$FS" /dev/vda /mnt/dest 2>"$out/mount.log" || fail "$FS does not mount after the repair"
mkdir -p /mnt/dest/save
# Every file below the save folder: "SHA-256  ./PATH" and "SIZE<tab>PATH".
(cd /mnt/dest/save && find . -type f -print0 | xargs -0 -r sha256sum) >"$out/files.sha256"
(cd /mnt/dest/save && find . -type f -printf '%s\t%P\n') >"$out/files.size"
# Each manifest checked in its own folder, as anyone would check it, and its
# lines as "FOLDER<tab>SHA-256<tab>PATH" (the folder below the save folder).
: >"$out/manifests.rc"
: >"$out/listed.txt"
while IFS= read -r -d '' manifest; do
  folder=$(dirname "$manifest")
  (cd "$folder" && sha256sum -c --strict --quiet "$(basename "$manifest")") >>"$out/manifests.log" 2>&1
  echo "$? ${manifest#/mnt/dest/save/}" >>"$out/manifests.rc"
  while read -r hash name; do
    printf '%s\t%s\t%s\n' "${folder#/mnt/dest/save/}" "$hash" "$name"
  done <"$manifest" >>"$out/listed.txt"
done < <(find /mnt/dest/save -name '*.sha256' -print0)
sync
mark "disk listed"
if [ "$LAST" = 1 ]; then
  umount /mnt/dest
  echo "@@ checked" >&3
  echo o >/proc/sysrq-trigger
  sleep 10
fi

# --- The application's workers on the docked cameras, in move mode.
desktop_services
# A camera's disk is scanned as soon as it arrives, not a second later.
echo 0 >/sys/module/usb_storage/parameters/delay_use
station_hubs /out/topology
mark "stations up"
# The program, its daily log and its port states in the boot's results, so
# that they outlast the cut.
app=$out/app
mkdir -p "$app"
cp "$BUILD/tests/powercut/powercut_engine" "$app/"
TESRIN_FLUSH_FAULT=$FAULT "$app/powercut_engine" /mnt/dest/save move skip >"$app/ports.txt" 2>"$app/stderr.txt" &
collecting() { grep -q '^\[[0-9]:[0-9]\] state 21\( \|$\)' "$app/ports.txt"; }
until_true 120 collecting || fail "no collection began"
mark "collecting"
echo "@@ collecting" >&3
# Every camera done (back in simple mode after a complete run) before the cut.
done_ports() { grep -c '^\[[0-9]:[0-9]\] state 11\( \|$\)' "$app/ports.txt"; }
all_done() { [ "$(done_ports)" -ge "$(jq '.cameras | length' "$SRC/tests/powercut/scenario.json")" ]; }
until_true 600 all_done
echo "@@ idle" >&3
sleep 600
