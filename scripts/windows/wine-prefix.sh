#!/usr/bin/env bash
# Prepares the Wine prefix the Windows tests run in, once, and prints its path:
# a Japanese locale for Wine, wineboot, and a font link that lets the
# dialog fonts show Japanese through IPAGothic (fonts-ipafont-gothic).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine-env.sh"

# Bump when the preparation below changes.
recipe=1
stamp="$WINEPREFIX/.tesrin-prefix-$recipe"
if [ -f "$stamp" ]; then
  echo "$WINEPREFIX"
  exit 0
fi

mkdir -p "$wine_cache"
exec 8>"$WINEPREFIX.lock"
flock 8
if [ -f "$stamp" ]; then
  echo "$WINEPREFIX"
  exit 0
fi

start=$(date +%s)
locale_dir="$wine_cache/locale"
if [ ! -f "$locale_dir/ja_JP.UTF-8/LC_CTYPE" ]; then
  mkdir -p "$locale_dir"
  # localedef warns about some of the locale's characters and says so in its
  # exit status; the compiled locale is what counts.
  localedef -i ja_JP -f UTF-8 "$locale_dir/ja_JP.UTF-8" >/dev/null 2>&1 || true
  [ -f "$locale_dir/ja_JP.UTF-8/LC_CTYPE" ] || { echo "wine: cannot compile the ja_JP.UTF-8 locale" >&2; exit 1; }
fi

rm -rf "$WINEPREFIX"
# No display needed for the prefix itself.
DISPLAY= wine64 wineboot -i >/dev/null 2>&1
link='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
for font in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI" "MS UI Gothic" "Microsoft Sans Serif"; do
  DISPLAY= wine64 reg add "$link" /v "$font" /t REG_MULTI_SZ /d "ipag.ttf,IPAGothic" /f >/dev/null 2>&1
done
wineserver -w
touch "$stamp"
echo "wine: prefix ready in $(( $(date +%s) - start )) s" >&2
echo "$WINEPREFIX"
