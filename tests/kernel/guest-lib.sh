# Sourced by the guests' first programs (tests/kernel/guest.sh,
# tests/powercut/guest.sh): what every boot of the machine sets up before its
# own work. The caller defines fail() (which does not return).

# The machine's own file systems, the host's run folder, shared as /out,
# with the settings the host left there (KV, KERNEL_DIR, BUILD, SRC, ...),
# and the kernel's modules. Nothing is mounted over a folder of the host's
# but /proc, /sys, /dev and /run: a checkout, build or cache anywhere else
# (under /tmp too) is seen at its own path (the root's overlay keeps the
# machine's writes in memory, /tmp's included).
guest_mounts() {
  mount -t proc proc /proc
  mount -t sysfs sysfs /sys
  mount -t tmpfs tmpfs /run
  mkdir -p /dev/pts /dev/shm /out
  mount -t devpts devpts /dev/pts
  ln -sfn /proc/self/fd /dev/fd  # for process substitution
  mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288 out /out
  # shellcheck source=/dev/null
  source /out/env
  mkdir -p "/lib/modules/$KV"
  mount --bind "$KERNEL_DIR/lib/modules/$KV" "/lib/modules/$KV"
}

# Fails (the caller's fail) naming the first of the host's paths that the
# machine does not see.
guest_sees() {
  local path
  for path in "$@"; do
    [ -e "$path" ] || fail "the machine does not see $path (a folder it mounts over hides it?)"
  done
}

# Waits until the command succeeds, polling; $1 is the limit in seconds.
# (The command is run anew each time: no "$(...)" in its arguments.)
until_true() {
  local limit=$1; shift
  local end=$(( $(date +%s) + limit ))
  until "$@"; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.2
  done
}

# The machine's services, as a desktop has them: udev, the system bus and
# udisks, and the USB and SCSI drivers.
desktop_services() {
  hostname tesrin-guest
  mkdir -p /run/udev /run/dbus /run/media /var/lib/udisks2
  /lib/systemd/systemd-udevd --daemon --resolve-names=never 2>/dev/null || fail "udevd does not start"
  dbus-daemon --system --fork || fail "dbus does not start"
  /usr/libexec/udisks2/udisksd --no-debug >/run/udisksd.log 2>&1 &
  modprobe -a xhci_pci usb_storage sd_mod sg vfat nls_cp437 nls_ascii || fail "modules do not load"
}

# The docking stations: QEMU's hubs, with their chips' identity. Waits for
# the hubs the topology lists. The one stand-in: QEMU's hub answers
# 0409:55aa and cannot be told another identity, so each hub's sysfs
# "descriptors" (what libusb and lsusb read) is covered by a copy that names
# the stations' hub chip, 0bda:5411.
station_hubs() {
  local hubs vendor dev copy
  hubs=$(grep -c '^hub ' "$1")
  qemu_hubs() { grep -l '^0409$' /sys/bus/usb/devices/*/idVendor 2>/dev/null | wc -l; }
  hubs_up() { [ "$(qemu_hubs)" -ge "$hubs" ]; }
  until_true 60 hubs_up || fail "only $(qemu_hubs) of $hubs hubs enumerated"
  mkdir -p /run/hub-descriptors
  for vendor in /sys/bus/usb/devices/*/idVendor; do
    dev=${vendor%/idVendor}
    [ "$(cat "$vendor")" = 0409 ] && [ "$(cat "$dev/idProduct")" = 55aa ] || continue
    copy=/run/hub-descriptors/$(basename "$dev")
    cat "$dev/descriptors" >"$copy"
    printf '\xda\x0b\x11\x54' | dd of="$copy" bs=1 seek=8 conv=notrunc status=none
    mount --bind "$copy" "$dev/descriptors"
  done
}
