#!/usr/bin/env bash
# The power-cut batch: the application's workers collect recordings in move
# mode from cameras served by the device simulator over usb-redir onto a
# destination disk (a virtio disk image holding one ext4, vfat or exFAT file
# system) inside a QEMU machine running Debian's kernel, and the machine is
# killed at a random moment once a collection runs (SIGKILL of QEMU: the
# power cut). Every boot repairs the disk as a PC does after a power loss
# (e2fsck / fsck.vfat / fsck.exfat), mounts it and lists it
# (tests/powercut/guest.sh); the host then checks it against the cameras as
# the cut left them (tests/powercut/check.sh): every recording a manifest
# lists is whole, nothing but whole recordings lies under a final name, every
# recording that left its camera is whole and listed, every manifest passes
# `sha256sum -c --strict`. A kill of QEMU keeps everything the guest had
# written to the disk image: it tests the order in which the guest's file
# system and the application flush, not a drive that loses its own cache.
#
#   scripts/power-cut-test.sh [--cycles N] [--seed S] [--fs ext4,vfat,exfat]
#                             [--fault copy|named] [--packages]
#
# --cycles: cuts per file system (default 10), each followed by a boot that
# checks; --seed: the cuts' moments (default: from the clock; printed);
# --fs: the file systems, run side by side when the machine has the cores;
# --fault: leave out flushes of the recordings in the workers' program
# (tests/powercut/PowerCutSeams.cpp): "copy" all of them, "named" the one
# under the final name; the batch then shows what that loses and fails.
# Prints last one line per file system and the total,
# "power cut: N cycles, M listed, K lost"; exits non-zero when a check fails.
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/kernel-common.sh"
begin=$(date +%s)

cycles=10
seed=
file_systems=ext4,vfat,exfat
fault=
while [ $# -gt 0 ]; do
  case $1 in
    --cycles) cycles=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --fs) file_systems=$2; shift 2 ;;
    --fault) fault=$2; shift 2 ;;
    --packages) ensure_packages "${kernel_packages[@]}" e2fsprogs exfatprogs; exit 0 ;;
    *) echo "usage: $0 [--cycles N] [--seed S] [--fs ext4,vfat,exfat] [--fault copy|named] [--packages]" >&2
       exit 2 ;;
  esac
done
case $fault in "" | copy | named) ;; *) echo "power-cut-test: unknown fault $fault" >&2; exit 2 ;; esac
IFS=, read -r -a fs_list <<<"$file_systems"
for fs in "${fs_list[@]}"; do
  case $fs in ext4 | vfat | exfat) ;; *) echo "power-cut-test: unknown file system $fs" >&2; exit 2 ;; esac
done
[ -n "$seed" ] || seed=$(( $(date +%s%N) / 1000 % 1000000 ))

ensure_packages "${kernel_packages[@]}" e2fsprogs exfatprogs
configure_and_build --target tesrin-sim powercut_engine >/dev/null
fetch_kernel
work="$build/powercut"
mkdir -p "$work"
make_initramfs "$work"
sim="$build/sim/tesrin-sim"
scenario="$root/tests/powercut/scenario.json"
# How long after a collection has begun the power may go: a few seconds of
# copying, naming, listing and deleting on both cameras.
window_ms=6000
echo "power-cut-test: seed $seed, $cycles cycles on ${fs_list[*]}${fault:+, fault: $fault}; $kernel_package ($kernel_version)"

# A camera's recordings as the world has them: "SHA-256 CAMERA PATH".
camera_files() {
  (cd "$dir/state/volumes/$1" && find DCIM -type f | sort | xargs -r sha256sum) | awk -v c="$1" '{print $1, c, $2}'
}

# boot N: one boot of the machine on the file system's disk; cuts the power
# at a random moment once a collection runs, unless it is the last boot.
# Sets `outcome`: cut, checked or failed.
boot() {
  local n=$1 last=$2 line qemu_pid killer= delay
  guest_env "$dir/out/env" "FS=$fs" "BOOT=$n" "LAST=$last" "FAULT=$fault"
  qemu_machine "$work/initrd.gz" "tesrin.run=$root/tests/powercut/guest.sh"
  qemu+=(-virtfs local,path="$dir/out",mount_tag=out,security_model=none
    -drive file="$dir/disk.img",format=raw,if=virtio,cache=writeback)
  qemu_usb "$dir/redir/topology"
  outcome=failed
  local booted=$SECONDS
  exec {console}< <(exec "${qemu[@]}" 2>&1 </dev/null)
  qemu_pid=$!
  # A machine that says nothing for 200 s hangs: it is cut, and the boot
  # counts as failed.
  local rc
  while :; do
    rc=0
    IFS= read -r -t 200 -u "$console" line || rc=$?
    if [ "$rc" -gt 128 ]; then
      kill -KILL "$qemu_pid" 2>/dev/null || true
      echo "power-cut-test ($fs): boot $n: the machine said nothing for 200 s"
      outcome=failed
    fi
    [ "$rc" -eq 0 ] || break
    line=${line%$'\r'}
    printf '%s\n' "$line" >>"$dir/console-$n.log"
    case $line in
      *"@@ collecting")
        delay=$(( RANDOM % window_ms ))
        echo "boot $n: collecting after $((SECONDS - booted)) s, cut $delay ms later" >>"$dir/cuts.log"
        (sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"; kill -KILL "$qemu_pid" 2>/dev/null) &
        killer=$!
        outcome=cut ;;
      *"@@ idle")
        echo "boot $n: every camera done before the cut" >>"$dir/cuts.log"
        [ -z "$killer" ] || kill "$killer" 2>/dev/null || true
        kill -KILL "$qemu_pid" 2>/dev/null || true ;;
      *"@@ checked") outcome=checked ;;
      *"@@ failed "*)
        echo "power-cut-test ($fs): boot $n: ${line#*@@ failed }"
        outcome=failed
        kill -KILL "$qemu_pid" 2>/dev/null || true ;;
    esac
  done
  exec {console}<&-
  wait "$qemu_pid" 2>/dev/null || true
  [ -z "$killer" ] || wait "$killer" 2>/dev/null || true
}

# After a cut: the cameras as the cut left them (their disks read back into
# their volume folders as they are taken out), topped up with new recordings
# when few are left, then docked again in simple mode.
after_cut() {
  local n=$1 camera count i port
  for camera in $(jq -r '.cameras[].name' "$scenario"); do
    "$sim" unplug "$camera" --state "$dir/state" >>"$dir/requests.log" 2>&1
  done
  # What the next boot finds on the cameras: what the cut left, and the
  # recordings added now.
  : >"$dir/out/camera-after-$n.txt"
  for camera in $(jq -r '.cameras[].name' "$scenario"); do
    count=$(camera_files "$camera" | wc -l)
    if [ "$count" -lt 200 ]; then
      for i in $(seq 100 249); do
        "$sim" file "$camera" add "DCIM/1${i:0:1}0MEDIA/T$(printf '%03d' "$n")$i.MP4" $((4000 + i % 40 * 900)) \
          --state "$dir/state" >>"$dir/requests.log" 2>&1
      done
      camera_files "$camera" | grep " DCIM/1[0-9]0MEDIA/T$(printf '%03d' "$n")" >>"$dir/originals.txt"
    fi
    camera_files "$camera" >>"$dir/out/camera-after-$n.txt"
    port=$(jq -r --arg c "$camera" '.cameras[] | select(.name == $c) | .at.port' "$scenario")
    "$sim" plug "$camera" dock1 "$port" mode=simple --state "$dir/state" >>"$dir/requests.log" 2>&1
  done
}

# run_fs FS INDEX: the whole batch on one file system; its summary in
# $dir/summary.
run_fs() {
  fs=$1
  dir="$work/$fs"
  RANDOM=$(( (seed + $2 * 7919) % 32768 ))
  rm -rf "$dir"
  mkdir -p "$dir/out"
  # Room for every cycle's recordings (about 10 MB each).
  truncate -s $((96 + cycles * 12))M "$dir/disk.img"
  case $fs in
    ext4) mkfs.ext4 -q -F "$dir/disk.img" ;;
    vfat) mkfs.vfat -F 32 "$dir/disk.img" >/dev/null ;;
    exfat) mkfs.exfat "$dir/disk.img" >/dev/null ;;
  esac
  local n failures=0 started
  trap 'stop_world "$dir"' EXIT
  serve_world "$scenario" "$dir" || return 1
  : >"$dir/originals.txt"
  for camera in $(jq -r '.cameras[].name' "$scenario"); do camera_files "$camera" >>"$dir/originals.txt"; done
  cp "$dir/originals.txt" "$dir/out/camera-after-0.txt"
  : >"$dir/lost.txt"
  : >"$dir/bad.txt"
  : >"$dir/empty.txt"
  started=$(date +%s)
  for n in $(seq 1 $((cycles + 1))); do
    local last=0
    [ "$n" -le "$cycles" ] || last=1
    boot "$n" "$last"
    if [ "$outcome" = failed ] || { [ "$last" = 1 ] && [ "$outcome" != checked ]; } ||
       [ ! -f "$dir/out/boot-$n/manifests.rc" ]; then
      echo "boot $n: the machine did not get through its boot (console: $dir/console-$n.log)" >>"$dir/bad.txt"
      tail -20 "$dir/console-$n.log"
      failures=1
      [ "$last" = 1 ] || after_cut "$n"
      continue
    fi
    "$root/tests/powercut/check.sh" "$dir" "$n" "$scenario" "$fs" || failures=1
    [ "$last" = 1 ] || after_cut "$n"
  done
  stop_world "$dir"
  trap - EXIT
  local listed lost
  listed=$(cut -f1,3 "$dir/out/boot-$((cycles + 1))/listed.txt" 2>/dev/null | sort -u | wc -l)
  lost=$(cut -f1 "$dir/lost.txt" | sort -u | wc -l)
  echo "$cycles $listed $lost $(sort -u "$dir/bad.txt" | wc -l) $(( $(date +%s) - started ))" >"$dir/summary"
  return "$failures"
}

# The file systems side by side, as many at once as the machine has two
# cores for (each machine is one busy core, and the host works beside it).
parallel=$(( jobs / 2 ))
[ "$parallel" -ge 1 ] || parallel=1
declare -A pid=()
index=0
for fs in "${fs_list[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  rm -f "$work/$fs.log"
  (run_fs "$fs" "$index" >"$work/$fs.log" 2>&1) &
  pid[$fs]=$!
  index=$((index + 1))
done
status=0
for fs in "${fs_list[@]}"; do
  wait "${pid[$fs]}" || status=1
done
total_cycles=0 total_listed=0 total_lost=0
for fs in "${fs_list[@]}"; do
  echo "---- $fs"
  cat "$work/$fs.log"
  if [ -s "$work/$fs/bad.txt" ]; then sort -u "$work/$fs/bad.txt" | sed "s/^/power-cut-test ($fs): FAILED: /"; fi
  if [ -s "$work/$fs/empty.txt" ]; then
    echo "power-cut-test ($fs): $(sed 's/^boot [0-9]*: //' "$work/$fs/empty.txt" | sort -u | wc -l) empty files under a final name, not listed, their recordings still on the cameras (emptied by fsck.vfat: see tests/powercut/check.sh):"
    sed 's/^/  /' "$work/$fs/empty.txt"
  fi
  if [ -s "$work/$fs/lost.txt" ]; then cut -f2 "$work/$fs/lost.txt" | sort -u | sed "s/^/power-cut-test ($fs): LOST: /"; fi
  [ -f "$work/$fs/summary" ] || { echo "power-cut-test ($fs): no summary"; status=1; continue; }
  read -r c m k b seconds <"$work/$fs/summary"
  echo "power-cut-test ($fs): $seconds s, $(cat "$work/$fs/cuts.log" 2>/dev/null | grep -c ' cut ' || true) cuts while collecting, $b other failures"
  total_cycles=$((total_cycles + c)) total_listed=$((total_listed + m)) total_lost=$((total_lost + k))
done
echo "power-cut-test: seed $seed, $(( $(date +%s) - begin )) s in all"
for fs in "${fs_list[@]}"; do
  [ -f "$work/$fs/summary" ] || continue
  read -r c m k b seconds <"$work/$fs/summary"
  echo "power cut ($fs): $c cycles, $m listed, $k lost"
done
echo "power cut: $total_cycles cycles, $total_listed listed, $total_lost lost"
[ "$total_lost" -eq 0 ] || status=1
exit "$status"
