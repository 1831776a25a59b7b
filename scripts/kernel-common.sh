# Shared by the scripts that boot Debian's kernel under QEMU (kernel-test.sh,
# kernel-windows-test.sh, power-cut-test.sh); sourced after common.sh.
# Packages, the kernel (the package linux-image-amd64 names, downloaded with
# apt and unpacked, never installed), the small initial RAM disk that puts
# the host's root under the machine, the simulated world the machine's USB
# comes from, and the settings file its guest reads.

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# ensure_packages NAME...: installs those of the Debian packages that are
# missing.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "$(basename "$0"): installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# What the kernel's guests need besides their own programs.
kernel_packages=(qemu-system-x86 busybox-static dosfstools mtools cpio kmod usbutils udev udisks2 jq exfatprogs)
# The file server of the share scenarios (run inside the guest from the
# host's files; Debian's policy keeps it from starting on the host).
smb_packages=(samba cifs-utils)

# The modules kept of the package: virtio and 9p for the machine's root, the
# USB and SCSI stacks, virtio disks, FAT, exFAT and ext4, the SMB client
# with what they need.
# (Raise kernel_extract when the list changes: the cache folder carries it in
# its name, so a checkout with another list unpacks its own and neither
# unpacks the other's again while it may be in use.)
kernel_extract=3
kernel_module_paths() {
  local m="./lib/modules/$1"
  printf '%s\n' "$m/modules.order" "$m/modules.builtin" "$m/modules.builtin.modinfo" \
    "$m/kernel/drivers/virtio/*" "$m/kernel/net/9p/*" "$m/kernel/fs/9p/*" "$m/kernel/fs/netfs/*" \
    "$m/kernel/fs/fscache/*" "$m/kernel/fs/overlayfs/*" "$m/kernel/fs/fat/*" "$m/kernel/fs/nls/*" \
    "$m/kernel/fs/exfat/*" "$m/kernel/fs/ext4/*" "$m/kernel/fs/jbd2/*" "$m/kernel/fs/mbcache.ko" \
    "$m/kernel/drivers/block/virtio_blk.ko" "$m/kernel/fs/smb/*" "$m/kernel/net/dns_resolver/*" \
    "$m/kernel/drivers/usb/*" "$m/kernel/drivers/scsi/*.ko" "$m/kernel/block/*" "$m/kernel/lib/*" \
    "$m/kernel/crypto/*" "$m/kernel/arch/x86/crypto/*"
}

# fetch_kernel: sets kernel_package, kv, kernel_version and kernel_dir (the
# unpacked kernel: boot/vmlinuz-KV and lib/modules/KV), downloading and
# unpacking it once per version.
fetch_kernel() {
  kernel_package_name() {
    apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}'
  }
  kernel_package=$(kernel_package_name)
  if [ -z "$kernel_package" ]; then
    "${sudo_cmd[@]}" apt-get update -qq
    kernel_package=$(kernel_package_name)
  fi
  kv=${kernel_package#linux-image-}
  kernel_version=$(apt-cache show --no-all-versions "$kernel_package" | awk '/^Version:/ {print $2; exit}')
  kernel_dir="${TESRIN_KERNEL_CACHE:-$HOME/.cache/tesrin-dock}/kernel-$kv-$kernel_version-$kernel_extract"
  if [ "$(cat "$kernel_dir/ready" 2>/dev/null)" = "$kernel_extract" ]; then
    return 0
  fi
  echo "$(basename "$0"): fetching $kernel_package $kernel_version"
  rm -rf "$kernel_dir.tmp"
  mkdir -p "$kernel_dir.tmp/deb"
  (cd "$kernel_dir.tmp/deb" && apt-get download -q "$kernel_package" >/dev/null 2>&1)
  local paths
  mapfile -t paths < <(kernel_module_paths "$kv")
  nice -n 19 dpkg-deb --fsys-tarfile "$kernel_dir.tmp"/deb/*.deb | nice -n 19 tar -x -C "$kernel_dir.tmp" --wildcards \
    "./boot/vmlinuz-$kv" "${paths[@]}"
  rm -rf "$kernel_dir.tmp/deb"
  depmod -b "$kernel_dir.tmp" "$kv"
  echo "$kernel_extract" >"$kernel_dir.tmp/ready"
  rm -rf "$kernel_dir"
  mv "$kernel_dir.tmp" "$kernel_dir"
}

# make_initramfs DIR: DIR/initrd.gz, busybox and the modules that reach the
# host's root (tests/kernel/initramfs-init runs the program named by
# tesrin.run= on the kernel's command line). Needs fetch_kernel first.
make_initramfs() {
  local work=$1 path name
  rm -rf "$work/initramfs"
  mkdir -p "$work/initramfs/bin" "$work/initramfs/lib/modules"
  cp /bin/busybox "$work/initramfs/bin/"
  cp "$root/tests/kernel/initramfs-init" "$work/initramfs/init"
  : >"$work/initramfs/modules"
  for path in $(modprobe -d "$kernel_dir" -S "$kv" --show-depends -a virtio_pci 9pnet_virtio 9p overlay |
    awk '$1 == "insmod" {print $2}'); do
    name=$(basename "$path")
    grep -qx "$name" "$work/initramfs/modules" && continue
    cp "$path" "$work/initramfs/lib/modules/"
    echo "$name" >>"$work/initramfs/modules"
  done
  (cd "$work/initramfs" && find . | cpio -o -H newc --quiet | gzip -1 >"$work/initrd.gz")
}

# qemu_machine INITRD KERNEL_ARGS: the array `qemu`, the machine both rigs
# boot (one core, the host's root over 9p), to which a rig adds its devices.
qemu_machine() {
  qemu=(qemu-system-x86_64 -machine q35,accel=tcg -cpu max -m 1024 -smp 1 -nographic -no-reboot -nodefaults
    -serial stdio -monitor none -kernel "$kernel_dir/boot/vmlinuz-$kv" -initrd "$1"
    -append "console=ttyS0 panic=-1 quiet $2"
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap)
}

# qemu_usb TOPOLOGY: adds the xhci controller and the hubs and usb-redir
# ports the simulator's topology file lists.
qemu_usb() {
  local n=0 kind place arg
  qemu+=(-device qemu-xhci,id=xhci)
  while read -r kind place arg; do
    n=$((n + 1))
    case $kind in
      hub) qemu+=(-device "usb-hub,bus=xhci.0,port=$place,ports=$arg") ;;
      port) qemu+=(-chardev "socket,id=redir$n,path=$arg" -device "usb-redir,chardev=redir$n,bus=xhci.0,port=$place") ;;
    esac
  done <"$1"
}

# serve_world SCENARIO DIR: starts the device simulator ($sim) on the world
# SCENARIO, its state in DIR/state, its usb-redir ports in DIR/redir and its
# output in DIR/daemon.log; waits for the topology of the machine's USB
# and copies it to DIR/out. stop_world DIR ends it (also when it never
# started: set the trap first).
serve_world() {
  local scenario=$1 dir=$2
  mkdir -p "$dir/out" "$dir/redir"
  "$sim" serve --state "$dir/state" --scenario "$scenario" --usb-redir "$dir/redir" \
    --exit-with-parent >"$dir/daemon.log" 2>&1 &
  world_daemon=$!
  for _ in $(seq 100); do [ -f "$dir/redir/topology" ] && break; sleep 0.1; done
  [ -f "$dir/redir/topology" ] || { cat "$dir/daemon.log"; return 1; }
  cp "$dir/redir/topology" "$dir/out/topology"
}
stop_world() {
  [ -n "${world_daemon:-}" ] || return 0
  "$sim" stop --state "$1/state" >/dev/null 2>&1 || kill "$world_daemon" 2>/dev/null || true
  wait "$world_daemon" 2>/dev/null || true
  world_daemon=
}

# guest_env FILE [KEY=VALUE...]: the settings a guest reads from its run
# folder (tests/kernel/guest-lib.sh sources them): the kernel, the build,
# the checkout, then the rig's own.
guest_env() {
  local file=$1; shift
  {
    printf '%s\n' "KV=$kv" "KERNEL_DIR=$kernel_dir" "BUILD=$build" "SRC=$root"
    printf '%s\n' "$@"
  } >"$file"
}
