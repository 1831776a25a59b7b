#!/usr/bin/env bash
# Builds the Windows x64 application with mingw-w64: the dependency prefix
# (deps.sh, cached), then tesrin-dock.exe, the test programs and the NSIS
# installer in build-win/. With --test, runs the Windows tests afterwards
# (test programs under Wine, the GUI smoke test, the installer test and the
# road on the device simulator under a private Xvfb when there is no
# display); further arguments go to ctest. The simulator's test runs on the
# Linux build in ./build (the CMake cache variable TESRIN_LINUX_BUILD_DIR
# names another) and is skipped without it.
#
#   scripts/windows/build.sh [--test [ctest arguments]]
#
#   TESRIN_WIN_BUILD_DIR  build folder (default build-win)
#   TESRIN_WIN_CACHE      cache of the dependency prefix and the Wine prefix
#                         (default ~/.cache/tesrin-dock)
#   TESRIN_JOBS           parallel jobs (default: number of cores)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${TESRIN_WIN_BUILD_DIR:-$root/build-win}"
jobs="${TESRIN_JOBS:-$(nproc 2>/dev/null || echo 2)}"

run_tests=0
if [ "${1:-}" = "--test" ]; then
  run_tests=1
  shift
fi

"$here/setup.sh"
prefix="$(TESRIN_JOBS="$jobs" "$here/deps.sh" | tail -n 1)"
export TESRIN_WIN_PREFIX="$prefix"

cached_prefix=""
[ -f "$build/CMakeCache.txt" ] && cached_prefix="$(sed -n 's/^TESRIN_WIN_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")"
if [ ! -f "$build/CMakeCache.txt" ] || [ "$cached_prefix" != "$prefix" ]; then
  rm -rf "$build"
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DTESRIN_WIN_PREFIX="$prefix" -DTESRIN_BUILD_BENCH=OFF "${launcher[@]}"
fi
cmake --build "$build" -j "$jobs"

exe="$build/app/tesrin-dock.exe"
echo "windows: $exe ($(stat -c %s "$exe") bytes)"
echo "windows: $(ls "$build"/tesrin-dock-*-setup.exe)"

[ "$run_tests" -eq 1 ] || exit 0
cd "$build"
ctest_cmd=("$here/wine-session.sh" ctest --output-on-failure -j "$jobs" --timeout 600 "$@")
if [ -n "${DISPLAY:-}" ]; then
  "${ctest_cmd[@]}"
else
  xvfb-run -a -s "-screen 0 1280x800x24 -noreset -extension GLX" "${ctest_cmd[@]}"
fi
