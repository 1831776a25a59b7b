#!/usr/bin/env bash
# The check of three-stations.json: both cameras collected in copy mode on
# the stations the world put them on, whatever numbers the workers gave the
# stations.
# shellcheck source=../check-lib.sh
source "$TESRIN_SRC/tests/kernel/check-lib.sh" "$1"
check "three stations recognized"
[ "$(grep -c '^station ' "$ports")" = 3 ] || fail "the workers saw $(grep -c '^station ' "$ports") stations"
check "a on right:7"
collected a 30001/U30001 "" copy
grep -qF "[$(port right 7)] state 11" "$ports" || fail "right:7 not done"
check "b on middle:2, its read-only recording kept read-only"
collected b 30002/U30002 "" copy
mode=$(stat -c %a "$saved/30002/U30002/100MEDIA/REC0001.MP4" 2>/dev/null)
[ -n "$mode" ] && [ $((8#$mode & 8#222)) = 0 ] || fail "REC0001.MP4 saved with mode ${mode:-none}"
check_summary
