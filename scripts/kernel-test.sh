#!/usr/bin/env bash
# The kernel scenarios: the application's workers with the Linux device
# services and the real libusb inside a QEMU machine (no acceleration needed)
# running Debian's kernel, whose own USB stack meets docking stations made of
# QEMU hubs and cameras served by the device simulator over usb-redir
# (tests/kernel/guest.sh says what runs there). One boot for the batch.
#
# A scenario file holds the world (a simulator scenario, "world") and the
# steps the machine takes in it ("steps": dock, pull, fault, wait for a port
# state, restart the workers with another method or save folder, ...; see
# tests/kernel/steps.sh); a check script, run on the host once the machine is
# off, checks what the run left in its run folder. Without arguments the
# project's own scenario and check run (tests/kernel/scenario.json,
# tests/kernel/check.sh; another scenario gets the check it names, or the
# checks that hold for any scenario, tests/kernel/check-generic.sh).
#
# Needs the simulator and the workers' program, built into the build folder
# (TESRIN_BUILD_DIR, default ./build) if missing, with the jobs given
# (TESRIN_JOBS, CMAKE_BUILD_PARALLEL_LEVEL or MAKEFLAGS' -j, else every
# core). Installs its Debian packages when they are missing; keeps the
# kernel (downloaded with apt, never installed) in ~/.cache/tesrin-dock
# (TESRIN_KERNEL_CACHE) by version. Prints the guest's USB tree and the
# application's log lines per camera. Writes, whatever happens, the run
# folder's "status" (passed, or what failed), the product's daily log and
# port states, and the checks' figure ("checks": passed of run); exits
# non-zero when the machine, a step or a check fails.
#
#   scripts/kernel-test.sh [--scenario FILE] [--check SCRIPT] [--run-dir DIR]
#                          [--time-limit SECONDS] [--fault cache] [--packages]
#
# --fault cache: the workers' read-back of a copy is served from the page
# cache instead of the destination (tests/kernel/ReadBackSeam.cpp); the
# share scenario's read-back check then fails, which shows that it catches
# a read-back that does not reach the server.
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/kernel-common.sh"
begin=$(date +%s)

usage() {
  echo "usage: $0 [--scenario FILE] [--check SCRIPT] [--run-dir DIR] [--time-limit SECONDS] [--fault cache] [--packages]" >&2
  exit 2
}
scenario="$root/tests/kernel/scenario.json"
check=
run=
fault=
time_limit=${TESRIN_KERNEL_TIME_LIMIT:-1200}
while [ $# -gt 0 ]; do
  case $1 in
    --scenario) [ $# -ge 2 ] || usage; scenario=$2; shift 2 ;;
    --check) [ $# -ge 2 ] || usage; check=$2; shift 2 ;;
    --run-dir) [ $# -ge 2 ] || usage; run=$2; shift 2 ;;
    --time-limit) [ $# -ge 2 ] || usage; time_limit=$2; shift 2 ;;
    --fault) [ $# -ge 2 ] && [ "$2" = cache ] || usage; fault=$2; shift 2 ;;
    # Only the packages (CI installs every package before it builds).
    --packages) ensure_packages "${kernel_packages[@]}" "${smb_packages[@]}"; exit 0 ;;
    *) usage ;;
  esac
done
# The check: the one given, else the scenario's own ("check": a script
# beside the scenario file), else the project's for its own scenario, else
# the checks that hold for any scenario (tests/kernel/check-generic.sh).
[ -f "$scenario" ] || { echo "kernel-test: no such file: $scenario" >&2; exit 2; }
if [ -z "$check" ]; then
  own=$(jq -r '.check // empty' "$scenario" 2>/dev/null || true)
  if [ -n "$own" ]; then
    case $own in /*) check=$own ;; *) check="$(dirname "$scenario")/$own" ;; esac
  elif [ "$(realpath "$scenario")" = "$(realpath "$root/tests/kernel/scenario.json")" ]; then
    check="$root/tests/kernel/check.sh"
  else
    check="$root/tests/kernel/check-generic.sh"
  fi
fi
# Missing inputs are named before anything is built or booted.
for file in "$scenario" "$check"; do
  [ -f "$file" ] || { echo "kernel-test: no such file: $file" >&2; exit 2; }
done
[ -x "$check" ] || [ "${check##*.}" = sh ] || { echo "kernel-test: not a script: $check" >&2; exit 2; }
[[ "$time_limit" =~ ^[0-9]+$ ]] || { echo "kernel-test: --time-limit takes seconds" >&2; exit 2; }
scenario=$(realpath "$scenario")
check=$(realpath "$check")

ensure_packages "${kernel_packages[@]}"
jq -e '(.world | type) == "object" and (.steps | type) == "array"' "$scenario" >/dev/null 2>&1 || {
  echo "kernel-test: $scenario: not a scenario (a JSON object with \"world\" and \"steps\")" >&2; exit 2; }
# The share needs Samba and the CIFS tools (from the host's packages, seen
# by the guest over 9p) only when a step saves onto it.
if jq -e '[.steps[] | select(.step == "workers" and ((.save // "") | startswith("smb")))] | length > 0' "$scenario" >/dev/null; then
  ensure_packages "${smb_packages[@]}"
fi

configure_and_build --target tesrin-sim dock_engine >/dev/null

fetch_kernel
work="$build/kernel"
make_initramfs "$work"

# --- The run folder: what the guest and the host leave for the checks.
run=${run:-$work/run}
sim="$build/sim/tesrin-sim"
rm -rf "$run"
mkdir -p "$run/out"
run=$(realpath "$run")
status_file="$run/status"
echo "failed: the run did not end" >"$status_file"
jq '.world' "$scenario" >"$run/world.json"
cp "$scenario" "$run/out/scenario.json"
trap 'stop_world "$run"' EXIT
serve_world "$run/world.json" "$run" || { echo "failed: the simulator did not start" >"$status_file"; exit 1; }
# Every camera's recordings as they are before the run.
# (Its volume folder is where the simulator has it now: a camera docked in
# MSC mode has it under a drive letter.)
camera_listing() {
  local volume
  volume=$("$sim" status --state "$run/state" | jq -r --arg n "$1" '.cameras[] | select(.name == $n) | .volume')
  (cd "$volume" 2>/dev/null && find DCIM -type f | sort | xargs -r -d '\n' sha256sum) || true
}
"$sim" status --state "$run/state" >"$run/before.json"
for camera in $(jq -r '.cameras[].name' "$run/before.json"); do
  camera_listing "$camera" >"$run/$camera.before"
done
guest_env "$run/out/env" "READBACK_FAULT=$fault"

# What a scenario asks of the host before the boot ("prepare": programs of
# the checkout, run as PROGRAM RUN_FOLDER; they may add settings for the
# guest to out/env) and of the machine ("machine": {"memory": MB, "cpu":
# QEMU's -cpu}, e.g. "max,smap=off" and 2048 for Wine inside it).
for program in $(jq -r '(.prepare // [])[]' "$scenario"); do
  [ -f "$root/$program" ] || { echo "kernel-test: no such file: $root/$program" >&2; echo "failed: no $program" >"$status_file"; exit 2; }
  TESRIN_SRC=$root TESRIN_BUILD_DIR=$build bash "$root/$program" "$run" || {
    echo "failed: $program failed" >"$status_file"; echo "kernel-test: $program failed"; exit 1; }
done
qemu_machine "$work/initrd.gz" "tesrin.run=$root/tests/kernel/guest.sh"
memory=$(jq -r '.machine.memory // empty' "$scenario")
cpu=$(jq -r '.machine.cpu // empty' "$scenario")
for i in "${!qemu[@]}"; do
  case ${qemu[$i]} in
    -m) [ -z "$memory" ] || qemu[i + 1]=$memory ;;
    -cpu) [ -z "$cpu" ] || qemu[i + 1]=$cpu ;;
  esac
done
qemu+=(-virtfs local,path="$run/out",mount_tag=out,security_model=none)
qemu_usb "$run/redir/topology"
# A disk for every file system a step saves onto (the guest finds them by
# their serial, /dev/disk/by-id/virtio-NAME).
for fs in $(jq -r '[.steps[] | select(.step == "workers") | .save // empty] | unique | .[]' "$scenario"); do
  case $fs in
    vfat) truncate -s 64M "$run/disk-vfat.img"; mkfs.vfat -F 32 -n SAVE "$run/disk-vfat.img" >/dev/null ;;
    exfat) truncate -s 64M "$run/disk-exfat.img"; mkfs.exfat -L SAVE "$run/disk-exfat.img" >/dev/null ;;
    *) continue ;;
  esac
  qemu+=(-drive "file=$run/disk-$fs.img,format=raw,if=none,id=disk-$fs"
    -device "virtio-blk-pci,drive=disk-$fs,serial=save-$fs")
done

echo "kernel-test: booting $kernel_package ($kernel_version) under QEMU: $scenario${fault:+ (fault: $fault)}"
started=$(date +%s)
verdict=
declare -A pulls=()
# The guest's console: shown, kept, and read for the guest's requests. The
# machine is stopped (SIGKILL) once it has run for the time limit.
while IFS= read -r line; do
  line=${line%$'\r'}
  printf '%s\n' "$line" >>"$run/console.log"
  case $line in
    "@@ sim "*)
      request=${line#@@ sim }
      if [ "$request" = "unplug all" ]; then
        requests=$("$sim" status --state "$run/state" | jq -r '.cameras[] | select(.mode != "unplugged") | "unplug \(.name)"')
      else
        requests=$request
      fi
      while read -r request; do
        [ -n "$request" ] || continue
        # shellcheck disable=SC2086  # the guest sends plain words
        "$sim" $request --state "$run/state" >>"$run/requests.log" 2>&1 ||
          echo "kernel-test: tesrin-sim $request failed"
        # A camera taken out: its recordings as the cable left them
        # (CAMERA.after-pull.N at its Nth pull).
        case $request in
          "unplug "*)
            camera=${request#unplug }
            pulls[$camera]=$(( ${pulls[$camera]:-0} + 1 ))
            camera_listing "$camera" >"$run/$camera.after-pull.${pulls[$camera]}" ;;
        esac
      done <<<"$requests" ;;
    "@@ verdict "*) verdict=${line#@@ verdict } ;;
    *) printf '%s\n' "$line" ;;
  esac
done < <(exec timeout -s KILL "$time_limit" "${qemu[@]}" 2>&1 </dev/null)
ran=$(( $(date +%s) - started ))
echo "kernel-test: the machine ran $ran s"
guest=passed
case $verdict in
  passed) ;;
  "") guest="the machine ended without a verdict"
      [ "$ran" -lt "$time_limit" ] || guest="the machine was stopped at its time limit ($time_limit s)" ;;
  *) guest="the guest failed${verdict#failed}" ;;
esac
[ "$guest" = passed ] || echo "kernel-test: $guest"

# The checks run also when the guest failed: their figure tells how far it got.
"$sim" status --state "$run/state" >"$run/after.json" 2>/dev/null || true
set +e
TESRIN_SRC=$root bash "$check" "$run" 2>&1 | tee "$run/check.log"
checked=${PIPESTATUS[0]}
set -e
figure=$(sed -n 's/^check: \([0-9]* of [0-9]* checks passed\).*/\1/p' "$run/check.log" | tail -1)
echo "${figure:-no figure}" >"$run/checks"
if [ "$guest" = passed ] && [ "$checked" -eq 0 ]; then
  echo "passed; ${figure:-no figure}" >"$status_file"
else
  reasons=()
  [ "$guest" = passed ] || reasons+=("$guest")
  [ "$checked" -eq 0 ] || reasons+=("checks failed")
  echo "failed: $(IFS=';'; echo "${reasons[*]}" | sed 's/;/; /g'); ${figure:-no figure}" >"$status_file"
fi
echo "kernel-test: $(cat "$status_file") (run folder $run)"
echo "kernel-test: $(( $(date +%s) - begin )) s in all"
[ "$guest" = passed ] && [ "$checked" -eq 0 ]
