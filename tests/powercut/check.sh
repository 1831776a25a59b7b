#!/usr/bin/env bash
# What a boot of the power-cut batch found on the destination disk after the
# repair, checked against the cameras as the cut before it left them.
# Usage: check.sh DIR BOOT SCENARIO FS (scripts/power-cut-test.sh's folder of
# one file system, the boot's number, the world's scenario, the file system).
#
# Reads DIR/originals.txt (every recording the cameras ever had, "SHA-256
# CAMERA PATH"), DIR/out/camera-after-(BOOT-1).txt (the cameras after the
# cut, same form) and what the guest wrote to DIR/out/boot-BOOT. Appends
# every loss to DIR/lost.txt ("SHA-256<tab>WHAT": a recording is known by
# its digest) and every other failure to DIR/bad.txt; prints one line for the boot. Exits non-zero when one failed.
set -euo pipefail
dir=$1 n=$2 scenario=$3 fs=$4
boot="$dir/out/boot-$n"
cameras="$dir/out/camera-after-$((n - 1)).txt"
failures=0
bad() { echo "boot $n: $*" >>"$dir/bad.txt"; failures=$((failures + 1)); }

# The repair must have left a file system it could mend (e2fsck below 4,
# fsck.vfat and fsck.exfat below 2 or 4).
rc=$(cat "$boot/fsck.rc")
[ "$rc" -lt 4 ] || bad "the repair of the disk failed ($rc): $(tail -3 "$boot/fsck.log" | tr '\n' ' ')"

# Every manifest checks as sha256sum checks it.
while read -r rc manifest; do
  [ "$rc" = 0 ] || bad "$manifest does not pass sha256sum -c --strict: $(head -3 "$boot/manifests.log" | tr '\n' ' ')"
done <"$boot/manifests.rc"

# The files below the save folder ("PATH<tab>SHA-256<tab>SIZE"), and where
# each camera's recordings go ("CAMERA<tab>FOLDER").
files=$(mktemp)
folders=$(mktemp)
trap 'rm -f "$files" "$folders"' EXIT
join -t $'\t' <(sed -E 's/^([0-9a-f]{64})  \.\/(.*)$/\2\t\1/' "$boot/files.sha256" | sort -t $'\t' -k1,1) \
  <(awk -F '\t' '{print $2 "\t" $1}' "$boot/files.size" | sort -t $'\t' -k1,1) >"$files"
jq -r '.cameras[] | "\(.name)\t\(.camera_id)/\(.user_id)"' "$scenario" >"$folders"

# - every listed recording is whole under its name;
# - nothing under a final name but whole recordings: every file that is not
#   a temporary one or a run's manifest, report or table holds the bytes of
#   a recording of the camera whose folder it is in. One exception, counted
#   and shown (DIR/empty.txt): on vfat, a cut in the moment between a
#   recording's flush under its final name and its folder's flush leaves the
#   new entry and the temporary one sharing the file's clusters, and
#   fsck.vfat empties the one it meets second, which can be the final name;
#   that file is not listed, and the recording is still on the camera (the
#   next run collects it beside it), which the last check below makes sure;
# - every recording that is not whole on its camera any more is whole and
#   listed in its camera's folder.
awk -v lost_file="$dir/lost.txt" -v bad_file="$dir/bad.txt" -v empty_file="$dir/empty.txt" -v boot="$n" -v fs="$fs" '
  FNR == 1 { FS = (FILENAME == ARGV[2] || FILENAME == ARGV[3]) ? " " : "\t"; $0 = $0 }
  FILENAME == ARGV[1] { folder_of[$1] = $2; camera_of[$2] = $1; next }
  FILENAME == ARGV[2] { split($0, f, " "); original[f[1] " " f[2]] = 1; originals[++count] = $0; next }
  FILENAME == ARGV[3] { on_camera[$0] = 1; next }
  FILENAME == ARGV[4] { hash[$1] = $2; size[$1] = $3; next }
  FILENAME == ARGV[5] {
    listed++
    path = $1 "/" $3
    listed_as[path] = $2
    if (hash[path] != $2) { print $2 "\tlisted but not whole: " path >>lost_file; failed++ }
    else whole[$1 SUBSEP $2] = 1
    next
  }
  END {
    for (path in hash) {
      n = split(path, part, "/")
      name = part[n]
      if (name ~ /^\.tesrin-partial-[0-9a-f]+$/ && length(name) == 32) { temporary++; continue }
      if (name ~ /^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]-[0-9][0-9][0-9][0-9][0-9][0-9]( \([0-9]+\))?\.(sha256|html|csv)$/) continue
      camera = camera_of[part[1] "/" part[2]]
      if (fs == "vfat" && size[path] == 0 && !(path in listed_as)) {
        print "boot " boot ": " path >>empty_file
        empty++
      } else if (!((hash[path] " " camera) in original)) {
        print "boot " boot ": not a recording under a final name: " path " (" size[path] " bytes)" >>bad_file
        failed++
      } else if (listed_as[path] != hash[path]) unlisted++
    }
    for (i = 1; i <= count; i++) {
      if (originals[i] in on_camera) continue
      gone++
      split(originals[i], f, " ")
      if (!((folder_of[f[2]] SUBSEP f[1]) in whole)) {
        print f[1] "\tgone from " f[2] " without a whole listed copy: " substr(originals[i], length(f[1]) + length(f[2]) + 3) >>lost_file
        failed++
      }
    }
    printf "boot %d: %d listed, %d off the cameras, %d whole but not listed yet, %d temporary, %d empty and not listed, %d failed\n",
      boot, listed, gone, unlisted, temporary, empty, failed
    exit (failed > 0)
  }' "$folders" "$dir/originals.txt" "$cameras" "$files" "$boot/listed.txt" || failures=$((failures + 1))
[ "$failures" -eq 0 ]
