#!/usr/bin/env bash
# The Windows build's mass-storage commands on a real kernel: the rig's QEMU
# machine (Debian's kernel, its xhci, hub, usb-storage and sd drivers) with
# one docking station and one camera in mass-storage mode served by the
# device simulator over usb-redir, and inside it Debian's Wine running the
# cross-built camera/MscCommands.cpp on the Windows device services
# (tests/kernel/windows/msc_probe.cpp): the drive services on the camera's
# letter, then "chk_psw", "set_led" and "reboot" through
# IOCTL_SCSI_PASS_THROUGH_DIRECT, which Wine carries to SG_IO on the
# camera's disk. tests/kernel/windows/guest.sh says what runs in the
# machine, tests/kernel/windows/check.sh what the camera must have received.
# One boot.
#
#   scripts/kernel-windows-test.sh [--packages] [--fault direction|cdb-length]
#
# --fault runs msc_probe_fault.exe instead, whose pass-through records are
# spoilt as named (tests/kernel/windows/PassThroughFault.cpp): the run must
# then fail.
#
# Needs the simulator from the Linux build (./build, TESRIN_BUILD_DIR) and
# the probes from the Windows build (./build-win, TESRIN_WIN_BUILD_DIR),
# built when missing; the Wine prefix of the Windows tests
# (scripts/windows/wine-prefix.sh), which the machine uses read-only under
# its overlay.
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/kernel-common.sh"
begin=$(date +%s)

fault=
case "${1:-}" in
  --packages)
    ensure_packages "${kernel_packages[@]}" wine64
    exit 0 ;;
  --fault)
    fault=${2:-}
    case $fault in direction | cdb-length) ;; *) echo "usage: $0 [--packages] [--fault direction|cdb-length]" >&2; exit 2 ;; esac ;;
  "") ;;
  *) echo "usage: $0 [--packages] [--fault direction|cdb-length]" >&2; exit 2 ;;
esac
ensure_packages "${kernel_packages[@]}" wine64

configure_and_build --target tesrin-sim >/dev/null
win_build="${TESRIN_WIN_BUILD_DIR:-$root/build-win}"
probe_dir="$win_build/tests/kernel/windows"
if [ -f "$win_build/CMakeCache.txt" ]; then
  # (A build configured before the probes existed knows no such targets yet.)
  cmake --build "$win_build" -j "$jobs" --target msc_probe msc_probe_fault >/dev/null 2>&1 ||
    { cmake "$win_build" >/dev/null && cmake --build "$win_build" -j "$jobs" --target msc_probe msc_probe_fault >/dev/null; }
else
  "$root/scripts/windows/build.sh" >/dev/null
fi
wine_prefix=$("$root/scripts/windows/wine-prefix.sh")
source "$root/scripts/windows/wine-env.sh"

fetch_kernel
work="$build/kernel-windows${fault:+-fault-$fault}"
make_initramfs "$work"

# --- The world, its usb-redir port, and the machine built from its topology.
run="$work/run"
sim="$build/sim/tesrin-sim"
rm -rf "$run"
mkdir -p "$run/out"
trap 'stop_world "$run"' EXIT
serve_world "$root/tests/kernel/windows/scenario.json" "$run"
# The guest takes the probe from its run folder: it sees the host's /tmp
# only until it mounts its own there.
probe=msc_probe.exe
[ -z "$fault" ] || probe=msc_probe_fault.exe
cp "$probe_dir/$probe" "$run/out/probe.exe"
guest_env "$run/out/env" "WINE_BIN=$wine_bin" "WINE_PREFIX=$wine_prefix" "WINE_CACHE=$wine_cache" \
  "PASSTHROUGH_FAULT=$fault"

qemu_machine "$work/initrd.gz" "tesrin.run=$root/tests/kernel/windows/guest.sh"
# Wine needs SMAP off under this QEMU (TCG pops IRET's frame as a kernel
# access, which SMAP refuses: every Wine process would oops the guest).
for i in "${!qemu[@]}"; do
  [ "${qemu[$i]}" != max ] || qemu[i]=max,smap=off
done
qemu+=(-virtfs local,path="$run/out",mount_tag=out,security_model=none)
qemu_usb "$run/redir/topology"

echo "kernel-windows-test: booting $kernel_package ($kernel_version) under QEMU${fault:+, pass-through fault \"$fault\"}"
started=$(date +%s)
verdict=
while IFS= read -r line; do
  line=${line%$'\r'}
  printf '%s\n' "$line" >>"$run/console.log"
  case $line in
    "@@ sim "*)
      # shellcheck disable=SC2086  # the guest sends plain words
      "$sim" ${line#@@ sim } --state "$run/state" >>"$run/requests.log" 2>&1 ||
        echo "kernel-windows-test: tesrin-sim ${line#@@ sim } failed" ;;
    "@@ verdict "*) verdict=${line#@@ verdict } ;;
    *) printf '%s\n' "$line" ;;
  esac
# (A machine that hangs is ended: the whole run takes well under a minute.)
done < <(exec timeout -s KILL 600 "${qemu[@]}" 2>&1 </dev/null)
echo "kernel-windows-test: the machine ran $(( $(date +%s) - started )) s"
"$sim" status --state "$run/state" >"$run/after.json"
rc=0
[ "$verdict" = passed ] || { echo "kernel-windows-test: the guest's scenario failed"; rc=1; }
"$root/tests/kernel/windows/check.sh" "$run" || rc=1
echo "kernel-windows-test: $(( $(date +%s) - begin )) s in all"
exit "$rc"
