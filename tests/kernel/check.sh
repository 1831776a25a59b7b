#!/usr/bin/env bash
# What the kernel scenarios must have left, checked on the host after the
# machine is off: the save folder the guest copied out, the world as the
# simulator has it now (the cameras' volumes written back from their disks,
# what each camera received), and the recordings as they were before.
# Usage: check.sh RUN_FOLDER (scripts/kernel-test.sh's)
set -euo pipefail
run=$1
saved="$run/out/recordings"
failures=0
fail() { echo "check: FAILED: $*"; failures=$((failures + 1)); }
# The application's numbers of the world's stations (the guest found them).
port() { echo "$(awk -v d="$1" '$1 == d {print $2}' "$run/out/docks"):$2"; }
camera() { jq -c --arg n "$1" '.cameras[] | select(.name == $n)' "$run/after.json"; }

# Every recording a camera had is in its folder with the same bytes, listed in
# a manifest that checks, and gone from the camera (moved).
collected() {
  local name=$1 folder="$saved/$2"
  while read -r hash path; do
    local copy="$folder/${path#DCIM/}"
    [ -f "$copy" ] || { fail "$name: $path not collected"; continue; }
    [ "$(sha256sum <"$copy" | cut -d' ' -f1)" = "$hash" ] || fail "$name: $path collected with other bytes"
    grep -q " ${path#DCIM/}\$" "$folder"/*.sha256 || fail "$name: $path in no manifest"
  done <"$run/$name.before"
  (cd "$folder" && for m in *.sha256; do sha256sum -c --quiet --strict "$m"; done) || fail "$name: a manifest does not check"
  [ "$(camera "$name" | jq '[.files[] | select(.path | startswith("DCIM/"))] | length')" = 0 ] ||
    fail "$name: recordings left on the camera"
  if find "$folder" -name '*tesrin-partial*' | grep -q .; then fail "$name: partial files left"; fi
}

# The camera's LED codes and vendor requests as it received them (the LED
# codes of the whole road, or those given).
sent_back() {
  local name=$1 expected=${2:-"msc:0x31 msc:0x30 simple:0x33"} codes
  codes=$(camera "$name" | jq -r '[.led[] | "\(.mode):\(.code)"] | join(" ")')
  [[ "$codes" == *"$expected"* ]] || fail "$name: LED codes $codes"
  local requests
  requests=$(camera "$name" | jq -r '.commands[] | select(.channel == "scsi" and .command == "cdb") | .detail' | sort -u)
  [ -n "$requests" ] || fail "$name: no vendor request"
  while read -r cdb direction length; do
    case "$cdb $direction $length" in
      "55020000000000020000 out 512" | "3c000000000000020000 in 512") ;;
      *) fail "$name: vendor request $cdb $direction $length" ;;
    esac
  done <<<"$requests"
  for command in chk_psw set_led reboot; do
    camera "$name" | jq -e --arg c "$command" '[.commands[] | select(.channel == "scsi" and .command == $c and .status == 1)] | length > 0' >/dev/null ||
      fail "$name: no accepted $command"
  done
}

# (a) and (c)
collected cam1 10001/U00001
collected cam2 10002/U00002
collected cam3 10003/U00003
for c in cam1 cam2 cam3; do sent_back "$c"; done
grep -qF "[$(port dock2 4)] state 11" "$run/out/ports.txt" || fail "cam1 not done again on dock2:4"
# The held camera: LED 0x35, never switched, nothing collected.
[ "$(camera oldfw | jq -r '[.led[] | "\(.mode):\(.code)"] | join(" ")')" = "simple:0x35" ] || fail "oldfw: LED"
camera oldfw | jq -e '[.commands[] | select(.command == "SetMSDC")] | length == 0' >/dev/null || fail "oldfw: switched"
[ ! -e "$saved/10008" ] || fail "oldfw: something collected"

# (b) The camera pulled out mid-move: whatever left the camera was verified in
# the save folder by then; what was saved under its own name is whole.
while read -r hash path; do
  if grep -q "^$hash  $path\$" "$run/pulled.after-pull"; then continue; fi
  grep -q "^$hash  ./${path#DCIM/}\$" "$run/out/pulled-save.sha256" ||
    fail "pulled: $path gone from the camera but not saved whole"
done <"$run/pulled.before"
while read -r hash path; do
  case $path in *.sha256 | ./*.html | ./*.csv | */.*.tesrin-partial | */.tesrin-partial-*) continue ;; esac
  grep -q "^$hash  DCIM/${path#./}\$" "$run/pulled.before" || fail "pulled: $path saved with other bytes"
done <"$run/out/pulled-save.sha256"
grep -qF "[$(port dock2 1)] state 23" "$run/out/ports.txt" || fail "pulled: the run on dock2:1 did not end incomplete"
# Docked again on dock1:2: the rest is collected.
collected pulled 10005/U00005
sent_back pulled

# (d) The twins: both collected into their one folder, the second only after
# it was held while the first was docked.
collected twin1 10006/U00006
collected twin2 10006/U00006
# (twin1 is taken out as soon as it is back: its LED may not have been set.)
sent_back twin1 "msc:0x31 msc:0x30"
sent_back twin2
held_then_done=$(grep -F "[$(port dock1 4)] state" "$run/out/ports.txt" | cut -d' ' -f3 | tr '\n' ' ')
[[ "$held_then_done" == *"5 "*"11 "* ]] || fail "twin2: states $held_then_done"

# (e) Docked in mass-storage mode: sent back, checked, collected.
collected late 10007/U00007
sent_back late

if [ "$failures" -gt 0 ]; then
  echo "check: $failures failed"
  exit 1
fi
echo "check: all kernel scenario checks passed"
