#!/usr/bin/env bash
# The kernel scenarios: the application's workers with the Linux device
# services and the real libusb inside a QEMU machine (no acceleration needed)
# running Debian's kernel, whose own USB stack meets docking stations made of
# QEMU hubs and cameras served by the device simulator over usb-redir
# (tests/kernel/guest.sh says what runs there). One boot for the batch.
#
# Needs the simulator and the workers' program, built into ./build if
# missing. Installs its Debian packages when they are missing; keeps the
# kernel (downloaded with apt, never installed) in ~/.cache/tesrin-dock by
# version. Prints the guest's USB tree and the application's log lines per
# camera; exits non-zero when a scenario or a check fails.
#
#   scripts/kernel-test.sh [--packages]
set -euo pipefail
source "$(dirname "$0")/common.sh"
begin=$(date +%s)

packages=(qemu-system-x86 busybox-static dosfstools mtools cpio kmod usbutils udev udisks2 jq)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  echo "kernel-test: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# --packages: only the packages (CI installs every package before it builds).
[ "${1:-}" != --packages ] || exit 0

configure_and_build --target tesrin-sim dock_engine >/dev/null

# --- The kernel: the package linux-image-amd64 names, unpacked, not installed.
kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}'; }
package=$(kernel_package)
if [ -z "$package" ]; then
  "${sudo_cmd[@]}" apt-get update -qq
  package=$(kernel_package)
fi
kv=${package#linux-image-}
version=$(apt-cache show --no-all-versions "$package" | awk '/^Version:/ {print $2; exit}')
cache="${TESRIN_KERNEL_CACHE:-$HOME/.cache/tesrin-dock}/kernel-$kv-$version"
if [ ! -f "$cache/ready" ]; then
  echo "kernel-test: fetching $package $version"
  rm -rf "$cache" "$cache.tmp"
  mkdir -p "$cache.tmp/deb"
  (cd "$cache.tmp/deb" && apt-get download -q "$package" >/dev/null 2>&1)
  # Only what the guest loads: virtio and 9p for its root, the USB and SCSI
  # stacks, FAT and its code pages.
  m="./lib/modules/$kv"
  nice -n 19 dpkg-deb --fsys-tarfile "$cache.tmp"/deb/*.deb | nice -n 19 tar -x -C "$cache.tmp" --wildcards \
    "./boot/vmlinuz-$kv" "$m/modules.order" "$m/modules.builtin" "$m/modules.builtin.modinfo" \
    "$m/kernel/drivers/virtio/*" "$m/kernel/net/9p/*" "$m/kernel/fs/9p/*" "$m/kernel/fs/netfs/*" \
    "$m/kernel/fs/fscache/*" "$m/kernel/fs/overlayfs/*" "$m/kernel/fs/fat/*" "$m/kernel/fs/nls/*" \
    "$m/kernel/drivers/usb/*" "$m/kernel/drivers/scsi/*.ko" "$m/kernel/block/*" "$m/kernel/lib/*" \
    "$m/kernel/crypto/*" "$m/kernel/arch/x86/crypto/*"
  rm -rf "$cache.tmp/deb"
  depmod -b "$cache.tmp" "$kv"
  touch "$cache.tmp/ready"
  mv "$cache.tmp" "$cache"
fi

# --- The initial RAM disk: busybox and the modules that reach the host's root.
work="$build/kernel"
rm -rf "$work/initramfs"
mkdir -p "$work/initramfs/bin" "$work/initramfs/lib/modules"
cp /bin/busybox "$work/initramfs/bin/"
cp "$root/tests/kernel/initramfs-init" "$work/initramfs/init"
: >"$work/initramfs/modules"
for path in $(modprobe -d "$cache" -S "$kv" --show-depends -a virtio_pci 9pnet_virtio 9p overlay | awk '$1 == "insmod" {print $2}'); do
  name=$(basename "$path")
  grep -qx "$name" "$work/initramfs/modules" && continue
  cp "$path" "$work/initramfs/lib/modules/"
  echo "$name" >>"$work/initramfs/modules"
done
(cd "$work/initramfs" && find . | cpio -o -H newc --quiet | gzip -1 >"$work/initrd.gz")

# --- The world, its usb-redir ports, and the machine built from its topology.
run="$work/run"
sim="$build/sim/tesrin-sim"
rm -rf "$run"
mkdir -p "$run/out" "$run/redir"
"$sim" serve --state "$run/state" --scenario "$root/tests/kernel/scenario.json" --usb-redir "$run/redir" \
  --exit-with-parent >"$run/daemon.log" 2>&1 &
daemon=$!
cleanup() {
  "$sim" stop --state "$run/state" >/dev/null 2>&1 || kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [ -f "$run/redir/topology" ] && break; sleep 0.1; done
[ -f "$run/redir/topology" ] || { cat "$run/daemon.log"; exit 1; }
cp "$run/redir/topology" "$run/out/topology"
# Every camera's recordings as they are before the run.
"$sim" status --state "$run/state" >"$run/before.json"
for camera in $(jq -r '.cameras[].name' "$run/before.json"); do
  (cd "$run/state/volumes/$camera" && find DCIM -type f | sort | xargs -r sha256sum) >"$run/$camera.before"
done
cat >"$run/out/env" <<EOF
KV=$kv
KERNEL_DIR=$cache
BUILD=$build
SRC=$root
EOF

qemu=(qemu-system-x86_64 -machine q35,accel=tcg -cpu max -m 1024 -smp 1 -nographic -no-reboot -nodefaults
  -serial stdio -monitor none -kernel "$cache/boot/vmlinuz-$kv" -initrd "$work/initrd.gz"
  -append "console=ttyS0 panic=-1 quiet tesrin.run=$root/tests/kernel/guest.sh"
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap
  -virtfs local,path="$run/out",mount_tag=out,security_model=none
  -device qemu-xhci,id=xhci)
n=0
while read -r kind place arg; do
  n=$((n + 1))
  case $kind in
    hub) qemu+=(-device "usb-hub,bus=xhci.0,port=$place,ports=$arg") ;;
    port) qemu+=(-chardev "socket,id=redir$n,path=$arg" -device "usb-redir,chardev=redir$n,bus=xhci.0,port=$place") ;;
  esac
done <"$run/redir/topology"

echo "kernel-test: booting $package ($version) under QEMU"
started=$(date +%s)
verdict=
# The guest's console: shown, kept, and read for the guest's requests.
while IFS= read -r line; do
  line=${line%$'\r'}
  printf '%s\n' "$line" >>"$run/console.log"
  case $line in
    "@@ sim "*)
      # shellcheck disable=SC2086  # the guest sends plain words
      "$sim" ${line#@@ sim } --state "$run/state" >>"$run/requests.log" 2>&1 ||
        echo "kernel-test: tesrin-sim ${line#@@ sim } failed"
      if [ "${line#@@ sim }" = "unplug pulled" ]; then
        (cd "$run/state/volumes/pulled" && find DCIM -type f | sort | xargs -r sha256sum) >"$run/pulled.after-pull"
      fi ;;
    "@@ verdict "*) verdict=${line#@@ verdict } ;;
    *) printf '%s\n' "$line" ;;
  esac
done < <(exec "${qemu[@]}" 2>&1 </dev/null)
echo "kernel-test: the machine ran $(( $(date +%s) - started )) s"
[ "$verdict" = passed ] || { echo "kernel-test: the guest's scenarios failed"; exit 1; }

"$sim" status --state "$run/state" >"$run/after.json"
"$root/tests/kernel/check.sh" "$run"
echo "kernel-test: $(( $(date +%s) - begin )) s in all"
