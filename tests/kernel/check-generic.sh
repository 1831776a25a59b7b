#!/usr/bin/env bash
# The checks that hold for any kernel scenario, run for a scenario that names
# no check of its own: every save folder the guest copied out holds
# evidence only (every manifest checks, every listed recording is one a
# camera had, byte for byte; nothing partial is left), and nothing is lost
# (every recording gone from its camera by the end is listed whole in a
# manifest of a save folder).
# Usage: check-generic.sh RUN_FOLDER (scripts/kernel-test.sh's)
set -uo pipefail
# shellcheck source=check-lib.sh
source "$(dirname "$0")/check-lib.sh" "$1"

# Every recording the cameras had: "SHA-256 CAMERA PATH".
originals=$(for f in "$run"/*.before; do
  [ -f "$f" ] || continue
  c=$(basename "$f" .before)
  awk -v c="$c" '{print $1, c, $2}' "$f"
done)
# Every save folder: the local one and the others (their manifests checked
# on their own file systems).
folders=()
[ -d "$saved" ] && folders+=("$saved")
for d in "$run"/out/saved/*/; do [ -d "$d" ] && folders+=("${d%/}"); done

listed_hashes=
for folder in "${folders[@]}"; do
  kind=$(basename "$folder")
  check "$kind: evidence only"
  if [ "$folder" = "$saved" ]; then
    while IFS= read -r m; do
      (cd "$(dirname "$m")" && sha256sum -c --quiet --strict "$(basename "$m")" >/dev/null 2>&1) ||
        fail "${m#"$folder"/} does not check"
    done < <(find "$folder" -name '*.sha256')
  else
    manifests_check "$kind" 2>/dev/null || true
  fi
  while read -r hash path; do
    [ -n "$hash" ] || continue
    grep -q "^$hash " <<<"$originals" || fail "$path is listed but is no camera's recording"
    listed_hashes+="$hash"$'\n'
  done < <(find "$folder" -name '*.sha256' -exec cat {} + 2>/dev/null)
  if find "$folder" -name '.tesrin-partial-*' | grep -q .; then fail "partial files left"; fi
done

check "nothing lost: every recording gone from its camera is listed in a save folder"
while read -r hash camera path; do
  [ -n "$hash" ] || continue
  if camera "$camera" | jq -e --arg p "$path" '.files[] | select(.path == $p)' >/dev/null; then continue; fi
  grep -qx "$hash" <<<"$listed_hashes" || fail "$camera: $path gone from the camera and listed nowhere"
done <<<"$originals"

check_summary
