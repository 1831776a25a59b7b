#!/usr/bin/env bash
# What the project's kernel scenario (tests/kernel/scenario.json) must have
# left, checked on the host after the machine is off: the save folders the
# guest copied out, the world as the simulator has it now (the cameras'
# volumes written back from their disks, what each camera received), and
# the recordings as they were before.
# Usage: check.sh RUN_FOLDER (scripts/kernel-test.sh's)
set -uo pipefail
# shellcheck source=check-lib.sh
source "$(dirname "$0")/check-lib.sh" "$1"

# (a) and (c)
for c in cam1:10001/U00001 cam2:10002/U00002 cam3:10003/U00003; do
  check "${c%%:*} collected and sent back"
  collected "${c%%:*}" "${c#*:}"
  sent_back "${c%%:*}"
done
check "cam1 done again on dock2:4"
grep -qF "[$(port dock2 4)] state 11" "$ports" || fail "not done on dock2:4"
check "old firmware held"
[ "$(camera oldfw | jq -r '[.led[] | "\(.mode):\(.code)"] | join(" ")')" = "simple:0x35" ] || fail "oldfw: LED"
camera oldfw | jq -e '[.commands[] | select(.command == "SetMSDC")] | length == 0' >/dev/null || fail "oldfw: switched"
[ ! -e "$saved/10008" ] || fail "oldfw: something collected"

# (b) The camera pulled out mid-move: whatever left the camera was verified in
# the save folder by then; what was saved under its own name is whole.
check "pulled mid-move: nothing lost"
[ -f "$run/pulled.after-pull.1" ] && [ -f "$run/out/pulled-save.sha256" ] || fail "the pull did not happen"
while read -r hash path; do
  if grep -q "^$hash  $path\$" "$run/pulled.after-pull.1" 2>/dev/null; then continue; fi
  grep -q "^$hash  ./${path#DCIM/}\$" "$run/out/pulled-save.sha256" 2>/dev/null ||
    fail "$path gone from the camera but not saved whole"
done <"$run/pulled.before"
while read -r hash path; do
  case $path in *.sha256 | ./*.html | ./*.csv | */.*.tesrin-partial | */.tesrin-partial-*) continue ;; esac
  grep -q "^$hash  DCIM/${path#./}\$" "$run/pulled.before" || fail "$path saved with other bytes"
done < <(cat "$run/out/pulled-save.sha256" 2>/dev/null)
grep -qF "[$(port dock2 1)] state 23" "$ports" || fail "the run on dock2:1 did not end incomplete"
# Docked again on dock1:2: the rest is collected.
check "pulled: the rest collected at its next docking"
collected pulled 10005/U00005
sent_back pulled

# (d) The twins: both collected into their one folder, the second only after
# it was held while the first was docked.
check "twins collected one after the other"
collected twin1 10006/U00006
collected twin2 10006/U00006
# (twin1 is taken out as soon as it is back: its LED may not have been set.)
sent_back twin1 "msc:0x31 msc:0x30"
sent_back twin2
[[ "$(states "$(port dock1 4)")" == *"5 "*"11 "* ]] || fail "twin2: states $(states "$(port dock1 4)")"

# (e) Docked in mass-storage mode: sent back, checked, collected.
check "late: docked in MSC mode, collected"
collected late 10007/U00007
sent_back late
# In MSC mode since the start: held, then collected when docked again; its
# read-only recording keeps the attribute (no write permission) in the save
# folder.
check "rocam: in MSC mode at the start held, docked again collected, read-only kept"
[[ "$(states "$(port dock1 5)")" == 16\ * ]] || fail "rocam: states $(states "$(port dock1 5)")"
collected rocam 10009/U00009
sent_back rocam
mode=$(stat -c %a "$saved/10009/U00009/100MEDIA/LCK0001.MP4" 2>/dev/null)
[ -n "$mode" ] && [ $((8#$mode & 8#222)) = 0 ] || fail "LCK0001.MP4 saved with mode ${mode:-none}, not read-only"
mode=$(stat -c %a "$saved/10009/U00009/100MEDIA/REC0001.MP4" 2>/dev/null)
[ -n "$mode" ] && [ $((8#$mode & 8#200)) != 0 ] || fail "REC0001.MP4 saved with mode ${mode:-none}, read-only"

# (f) The case-insensitive save folder (vfat), copy mode: AB001/u0001 first,
# then ab001/U0001 into the same folders, its recordings beside the other's
# of the same names (numbered), every name as the camera had it.
vfat="$run/out/saved/vfat"
check "vfat: one folder per camera ID and user ID, compared without case"
[ "$(ls "$vfat" 2>/dev/null)" = AB001 ] || fail "camera folders: $(ls "$vfat" 2>/dev/null | tr '\n' ' ')"
[ "$(ls "$vfat/AB001" 2>/dev/null)" = u0001 ] || fail "user folders: $(ls "$vfat/AB001" 2>/dev/null | tr '\n' ' ')"
check "vfat: AB001/u0001 collected (copy mode)"
collected upper AB001/u0001 "$vfat" copy
# (taken out as soon as it is done: its last LED code may not have been set.)
sent_back upper "msc:0x31 msc:0x30"
check "vfat: ab001/U0001 collected beside it, names kept"
folder="$vfat/AB001/u0001"
while read -r hash path; do
  rel=${path#DCIM/}
  stem=${rel%.*} ext=${rel##*.}
  found=
  while IFS= read -r file; do
    [ "$(sha256sum <"$file" | cut -d' ' -f1)" = "$hash" ] && found=${file#"$folder"/}
  done < <(find "$folder" -type f \( -ipath "$folder/$rel" -o -ipath "$folder/$stem (*).$ext" \) 2>/dev/null)
  [ -n "$found" ] || { fail "lower: $path not collected"; continue; }
  # The name as the camera has it (the folder as the first camera made it).
  name=$(basename "$found")
  [ "$name" = "$(basename "$rel")" ] || [[ "$name" == "$(basename "$stem") ("*").$ext" ]] || fail "lower: $path saved as $found"
done <"$run/lower.before"
[ "$(camera lower | jq '[.files[] | select(.path | startswith("DCIM/"))] | length')" = 3 ] || fail "lower: recordings gone from the camera in copy mode"
sent_back lower
[ "$(find "$folder" -type f -name '*.sha256' | wc -l)" = 2 ] || fail "not two manifests in $folder"
check "vfat: every manifest checks on the vfat disk"
manifests_check vfat

# (g) The share: collected onto the server (read from the server's own
# folder), and the collection's read-back went to the server: the client
# read at least every byte it wrote of the camera's recordings.
smb="$run/out/saved/smb"
check "smb: share1 collected onto the server"
collected share1 20001/U20001 "$smb"
sent_back share1
check "smb: the read-back read the copies from the server, not from the client's cache"
bytes_read() { sed -n 's/^Bytes read: \([0-9]*\).*/\1/p' "$run/out/$1" 2>/dev/null | awk '{s += $1} END {print s + 0}'; }
read_back=$(( $(bytes_read cifs-after) - $(bytes_read cifs-before) ))
written=$(awk '{print $2}' "$run/share1.before" | while read -r p; do stat -c %s "$smb/20001/U20001/${p#DCIM/}" 2>/dev/null || echo 0; done | awk '{s += $1} END {print s + 0}')
[ "$written" -gt 0 ] && [ "$read_back" -ge "$written" ] ||
  fail "the client read $read_back bytes from the server for $written bytes of recordings"
echo "check: smb read-back: $read_back bytes read from the server for $written bytes collected"

# (h) The server stopped during share2's copy: nothing lost, the cause
# logged when the run ended early, the camera at the other port served
# meanwhile (the guest waited for it), everything collected at the next
# docking.
check "smb: the server stopped mid-copy: nothing lost, the rest collected at the next docking"
collected share2 20002/U20002 "$smb"
at=$(port dock1 2)
if [[ " $(states "$at")" == *" 23 "* ]]; then
  grep -F "[$at]" "$run"/out/app/Log/*.log | grep -qE "\] (保存先への書き込みでエラーが発生しました|保存先が見つかりません.*|保存先の空き容量が足りません)$" ||
    fail "share2: the run ended early without its cause"
fi
echo "check: smb outage: share2's states $(states "$at")"
check "smb: a camera docked while the server was down was served"
[[ " $(states "$(port dock1 4)")" == *" 1 "* ]] || fail "shareold: states $(states "$(port dock1 4)")"
check "smb: every manifest checks on the server"
manifests_check smb

# (i) The full share: the run ends early with the full disk as its cause;
# nothing lost (what left the camera is whole and listed on the server),
# nothing partial under a final name.
full="$run/out/saved/smbfull/20003/U20003"
check "smbfull: the full share: cause logged, nothing lost"
grep -F "[$(port dock2 2)]" "$run"/out/app/Log/*.log | grep -qF "保存先の空き容量が足りません" || fail "no full disk logged"
[[ " $(states "$(port dock2 2)")" == *" 23 "* ]] || fail "sharefull: states $(states "$(port dock2 2)")"
listed=0
while read -r hash path; do
  if camera sharefull | jq -e --arg p "$path" '.files[] | select(.path == $p)' >/dev/null; then continue; fi
  copy="$full/${path#DCIM/}"
  [ -f "$copy" ] && [ "$(sha256sum <"$copy" | cut -d' ' -f1)" = "$hash" ] || { fail "$path left the camera but is not whole on the share"; continue; }
  grep -qF " ${path#DCIM/}" "$full"/*.sha256 || fail "$path left the camera but is in no manifest"
  listed=$((listed + 1))
done <"$run/sharefull.before"
[ "$listed" -ge 1 ] || fail "nothing collected before the share was full"
while IFS= read -r file; do
  case $file in *.sha256 | *.html | *.csv | */.tesrin-partial-*) continue ;; esac
  grep -q "^$(sha256sum <"$file" | cut -d' ' -f1)  DCIM/${file#"$full"/}\$" "$run/sharefull.before" ||
    fail "${file#"$full"/} on the share is no whole recording"
done < <(find "$full" -type f 2>/dev/null)
manifests_check smbfull
echo "check: smb full share: $listed recordings collected before the disk was full"

check_summary
