# Sourced by the Windows end-to-end tests: a scratch Wine prefix of their own
# (so that what one test installs or leaves running touches nothing else),
# the operator's keyboard and pointer (scripts/operator.sh) and the daily log
# read from its code page.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/windows/wine-env.sh"
source "$root/scripts/operator.sh"

# A copy of the shared prefix in $work/prefix: the system's files are linked,
# the registry and everything else copied.
use_scratch_prefix() {
  local shared item f
  shared="$("$root/scripts/windows/wine-prefix.sh")"
  mkdir -p "$work/prefix/drive_c"
  for item in "$shared"/* "$shared"/.[!.]*; do
    [ "${item##*/}" = drive_c ] || cp -a "$item" "$work/prefix/"
  done
  # Without the users' temporary folders' contents: the unit tests running
  # beside this one on the shared prefix make and remove theirs there.
  for item in "$shared"/drive_c/*; do
    [ "${item##*/}" = windows ] && continue
    tar -C "$shared/drive_c" --exclude='users/*/Temp/*' -cf - "${item##*/}" | tar -C "$work/prefix/drive_c" -xf -
  done
  cp -al "$shared/drive_c/windows" "$work/prefix/drive_c/windows" 2>/dev/null \
    || { rm -rf "$work/prefix/drive_c/windows"; cp -a "$shared/drive_c/windows" "$work/prefix/drive_c/windows"; }
  # Settings files there are rewritten in place: those are copied.
  find "$shared/drive_c/windows" -maxdepth 2 -type f \( -name '*.ini' -o -name '*.reg' \) | while read -r f; do
    cp --remove-destination "$f" "$work/prefix/${f#"$shared"/}"
  done
  export WINEPREFIX="$work/prefix"
}

stop_wine() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}

# The daily log files of a folder, as UTF-8 (they are written in the ANSI
# code page of the Japanese system, 932; a Linux build's are UTF-8 already).
log_text() {
  local text
  text=$(cat "$1"/Log/*.log 2>/dev/null) || true
  if iconv -f UTF-8 -t UTF-8 <<<"$text" >/dev/null 2>&1; then
    printf '%s\n' "$text"
  else
    iconv -f CP932 -t UTF-8 <<<"$text" 2>/dev/null || true
  fi
}

# Waits for a line in the log of folder $2, at most $3 seconds (30 by default).
wait_log_in() {
  for _ in $(seq $(( ${3:-30} * 10 ))); do
    log_text "$2" | grep -q "$1" && return 0
    sleep 0.1
  done
  echo "log line not found: $1"; log_text "$2"; return 1
}

# Screenshot of one window, for the README.
shoot() {
  [ -n "${TESRIN_SCREENSHOTS:-}" ] || return 0
  mkdir -p "$TESRIN_SCREENSHOTS"
  import -window "$1" "$TESRIN_SCREENSHOTS/windows-$2.png"
}
