# shellcheck shell=bash
# What a kernel scenario's check script (run on the host once the machine is
# off, as `CHECK RUN_FOLDER`) can build on; source it with the run folder:
#
#   source "$(dirname "$0")/check-lib.sh" "$1"
#   check "cam1 collected"; collected cam1 10001/U00001
#   ...
#   check_summary      # "check: P of N checks passed"; exits non-zero on a failure
#
# The run folder (scripts/kernel-test.sh's) holds: out/ (what the guest
# left: recordings/ the local save folder, saved/KIND/ the others,
# saved/KIND.manifests the result of `sha256sum -c` of every manifest on the
# destination itself, app/ the workers' daily log and port states, docks the
# workers' numbers of the world's stations, NAME.sha256 of the snapshot
# steps), before.json and after.json (the simulator's world before and
# after), CAMERA.before and CAMERA.after-pull.N (a camera's recordings,
# "SHA-256  PATH").
run=$1
saved="$run/out/recordings"
ports="$run/out/app/ports.txt"
checks=0
failures=0
check_name=
check_failed=0

# check NAME: begins a check; the failures until the next one count as one.
check() {
  check_name=$1
  check_failed=0
  checks=$((checks + 1))
}
fail() {
  echo "check: FAILED: ${check_name:+$check_name: }$*"
  if [ -z "$check_name" ]; then checks=$((checks + 1)); failures=$((failures + 1)); return; fi
  [ "$check_failed" = 1 ] || failures=$((failures + 1))
  check_failed=1
}
check_summary() {
  echo "check: $((checks - failures)) of $checks checks passed"
  [ "$failures" -eq 0 ]
}

# The workers' name of a world port: port DOCK PORT.
port() { echo "$(awk -v d="$1" '$1 == d {print $2}' "$run/out/docks" 2>/dev/null):$2"; }
# The camera as the simulator has it after the run (JSON).
camera() { jq -c --arg n "$1" '.cameras[] | select(.name == $n)' "$run/after.json" 2>/dev/null; }
# The port's states, in order, separated by spaces.
states() { grep -F "[$1] state" "$ports" 2>/dev/null | cut -d' ' -f3 | tr '\n' ' '; }

# collected NAME FOLDER [ROOT] [copy]: every recording the camera had is in
# FOLDER below ROOT (default: the local save folder) with the same bytes,
# listed in a manifest that checks, nothing partial is left; gone from the
# camera (moved) or, with "copy", still on it.
collected() {
  local name=$1 folder="${3:-$saved}/$2" kept=${4:-move} hash path
  [ -s "$run/$name.before" ] || { fail "$name had no recordings"; return; }
  while read -r hash path; do
    local copy="$folder/${path#DCIM/}"
    [ -f "$copy" ] || { fail "$name: $path not collected"; continue; }
    [ "$(sha256sum <"$copy" | cut -d' ' -f1)" = "$hash" ] || fail "$name: $path collected with other bytes"
    grep -qF " ${path#DCIM/}" "$folder"/*.sha256 2>/dev/null || fail "$name: $path in no manifest"
  done <"$run/$name.before"
  # (Manifests on another destination are checked there: manifests_check.)
  if [ -z "${3:-}" ]; then
    (cd "$folder" 2>/dev/null && for m in *.sha256; do sha256sum -c --quiet --strict "$m"; done) ||
      fail "$name: a manifest does not check"
  fi
  left=$(camera "$name" | jq '[.files[] | select(.path | startswith("DCIM/"))] | length')
  if [ "$kept" = copy ]; then
    [ "$left" = "$(wc -l <"$run/$name.before")" ] || fail "$name: $left recordings left on the camera in copy mode"
  else
    [ "$left" = 0 ] || fail "$name: $left recordings left on the camera"
  fi
  if find "$folder" -name '*tesrin-partial*' 2>/dev/null | grep -q .; then fail "$name: partial files left"; fi
}

# sent_back NAME [LED CODES]: the camera's LED codes and vendor requests as it
# received them (the LED codes of the whole road, or those given).
sent_back() {
  local name=$1 expected=${2:-"msc:0x31 msc:0x30 simple:0x33"} codes requests command
  codes=$(camera "$name" | jq -r '[.led[] | "\(.mode):\(.code)"] | join(" ")')
  [[ "$codes" == *"$expected"* ]] || fail "$name: LED codes $codes"
  requests=$(camera "$name" | jq -r '.commands[] | select(.channel == "scsi" and .command == "cdb") | .detail' | sort -u)
  [ -n "$requests" ] || fail "$name: no vendor request"
  while read -r cdb direction length; do
    case "$cdb $direction $length" in
      "55020000000000020000 out 512" | "3c000000000000020000 in 512" | "  ") ;;
      *) fail "$name: vendor request $cdb $direction $length" ;;
    esac
  done <<<"$requests"
  for command in chk_psw set_led reboot; do
    camera "$name" | jq -e --arg c "$command" '[.commands[] | select(.channel == "scsi" and .command == $c and .status == 1)] | length > 0' >/dev/null ||
      fail "$name: no accepted $command"
  done
}

# manifests_check KIND: every manifest on the destination KIND passed
# `sha256sum -c --strict` there (the guest ran it on the destination's own
# file system: names compared as it compares them).
manifests_check() {
  local list="$run/out/saved/$1.manifests"
  [ -s "$list" ] || { fail "no manifest on $1"; return; }
  while read -r rc manifest; do
    [ "$rc" = 0 ] || fail "$1: $manifest does not check there"
  done <"$list"
}
