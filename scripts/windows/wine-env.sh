# Sourced by the scripts that run Windows programs under Wine: the Wine prefix
# they share and the Japanese system they emulate.
#
#   TESRIN_WIN_CACHE     cache folder (default ~/.cache/tesrin-dock); the
#                        prefix is "wine-prefix" in it
#   TESRIN_WINEPREFIX    another prefix instead
wine_cache="${TESRIN_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tesrin-dock}"
wine_bin=/usr/lib/wine
[ -x "$wine_bin/wine64" ] || wine_bin="$(dirname "$(command -v wine64 2>/dev/null || echo /usr/bin/wine64)")"

export WINEPREFIX="${TESRIN_WINEPREFIX:-$wine_cache/wine-prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers: the programs need neither.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=}"
# A Japanese system (ANSI code page 932), from a locale compiled into the
# cache, so that the host's locale setup stays as it is. Only Wine's own
# processes get it (the shell has no such locale).
wine_locale=(env LOCPATH="$wine_cache/locale" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8)

wine64() { "${wine_locale[@]}" "$wine_bin/wine64" "$@"; }
wineserver() { "${wine_locale[@]}" "$wine_bin/wineserver" "$@"; }
