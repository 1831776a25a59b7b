#!/usr/bin/env bash
# What the Windows mass-storage scenario must have left, checked on the host
# after the machine is off: the probe's own verdict and what the camera
# received, as the simulator recorded it (tesrin-sim status): every command
# block as its SCSI target got it from the kernel (CDB, direction, length)
# with the camera's answer between them, in order; nothing for the requests
# the application refuses before sending (a password too long, a letter
# without a drive); the indicator codes; the restart as the camera leaving
# the bus in MSC mode and coming back in simple mode.
# Usage: check.sh RUN_FOLDER (scripts/kernel-windows-test.sh's)
set -euo pipefail
run=$1
failures=0
fail() { echo "check: FAILED: $*"; failures=$((failures + 1)); }
camera() { jq -c '.cameras[] | select(.name == "cam1")' "$run/after.json"; }

tr -d '\r' 2>/dev/null <"$run/out/probe.txt" | grep -qx 'msc_probe: passed' || fail "the probe did not pass"

send="cdb 1 55020000000000020000 out 512"
reply="cdb 1 3c000000000000020000 in 512"
expected="$send
set_led 0 not authenticated
$reply
$send
chk_psw 0 password=pilnoxx
$reply
$send
chk_psw 1 password=pilnox
$reply
$send
set_led 1 code=31
$reply
$send
set_led 1 code=30
$reply
$send
reboot 1
$reply"
received=$(camera | jq -r '.commands[] | select(.channel == "scsi") | "\(.command) \(.status) \(.detail)" | rtrimstr(" ")')
echo "check: what the camera's SCSI target received (vendor requests) and answered:"
sed 's/^/  /' <<<"$received"
[ "$received" = "$expected" ] || { fail "the camera received other requests than these:"; sed 's/^/  /' <<<"$expected"; }

leds=$(camera | jq -r '[.led[] | "\(.mode):\(.code)"] | join(" ")')
[ "$leds" = "msc:0x31 msc:0x30" ] || fail "LED codes $leds"

# The restart: after the reboot command the camera left the bus in MSC mode
# and came back in simple mode (the simulator's bus events), as the machine
# saw it (its USB device gone, a camera in simple mode enumerated).
after_reboot=$(camera | jq -r '.commands | (map(.command == "reboot" and .status == 1) | index(true)) as $i |
  if $i == null then empty else .[$i:][] | select(.channel == "bus") | "\(.command) \(.detail)" end' | tr '\n' ',')
[[ "$after_reboot" == *"leave msc,arrive simple,"* ]] || fail "after reboot the bus saw: ${after_reboot:-nothing}"
[ "$(camera | jq -r .mode)" = simple ] || fail "the camera is in mode $(camera | jq -r .mode)"
[ "$(cat "$run/out/bus" 2>/dev/null | tr '\n' ' ')" = "left simple " ] ||
  fail "the machine did not see the camera leave and come back in simple mode"

if [ "$failures" -gt 0 ]; then
  echo "check: $failures failed"
  exit 1
fi
echo "check: all Windows mass-storage checks passed"
