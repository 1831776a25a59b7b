#!/usr/bin/env bash
# Builds everything and runs the whole test suite. GUI tests need a display:
# without one the suite runs inside a private Xvfb server.
set -euo pipefail
source "$(dirname "$0")/common.sh"

configure_and_build

cd "$build"
ctest_cmd=(ctest --output-on-failure -j "$jobs" --timeout 600 "$@")
if [ -n "${DISPLAY:-}" ]; then
  "${ctest_cmd[@]}"
else
  xvfb-run "${xvfb_args[@]}" "${ctest_cmd[@]}"
fi
