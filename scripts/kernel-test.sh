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
source "$(dirname "$0")/kernel-common.sh"
begin=$(date +%s)

ensure_packages "${kernel_packages[@]}"
# --packages: only the packages (CI installs every package before it builds).
[ "${1:-}" != --packages ] || exit 0

configure_and_build --target tesrin-sim dock_engine >/dev/null

fetch_kernel
work="$build/kernel"
make_initramfs "$work"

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
KERNEL_DIR=$kernel_dir
BUILD=$build
SRC=$root
EOF

qemu_machine "$work/initrd.gz" "tesrin.run=$root/tests/kernel/guest.sh"
qemu+=(-virtfs local,path="$run/out",mount_tag=out,security_model=none)
qemu_usb "$run/redir/topology"

echo "kernel-test: booting $kernel_package ($kernel_version) under QEMU"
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
