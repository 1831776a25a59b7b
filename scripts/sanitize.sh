#!/usr/bin/env bash
# Builds everything with a sanitizer and runs the whole test suite under it.
#
#   scripts/sanitize.sh asan [ctest arguments]   AddressSanitizer with
#                                                 UndefinedBehaviorSanitizer
#                                                 and LeakSanitizer
#   scripts/sanitize.sh tsan [ctest arguments]   ThreadSanitizer
#
# Builds into build-asan or build-tsan beside build/. The suppression files
# in scripts/sanitizers/ name system libraries only; a report from our own
# code fails the test that made it.
set -euo pipefail
source "$(dirname "$0")/common.sh"

kind="${1:-}"
shift || true
case "$kind" in
  asan) sanitizer=address ;;
  tsan) sanitizer=thread ;;
  *) echo "usage: $0 asan|tsan [ctest arguments]" >&2; exit 2 ;;
esac
build="${TESRIN_SANITIZE_BUILD_DIR:-$root/build-$kind}"
supp="$root/scripts/sanitizers"

"$root/scripts/setup.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  # -O1 with line tables only: the sanitizers' reports keep their files and
  # lines, and the instrumented build takes half as long as with -O2 -g.
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESRIN_SANITIZE="$sanitizer" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DTESRIN_BUILD_BENCH=OFF "${launcher[@]}"
fi
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=0:exitcode=66:second_deadlock_stack=1"

cd "$build"
# The Debian package is checked by the normal build.
ctest_cmd=(ctest --output-on-failure -j "$jobs" --timeout 900 -E '^package_deb$' "$@")
if [ -n "${DISPLAY:-}" ]; then
  "${ctest_cmd[@]}"
else
  xvfb-run "${xvfb_args[@]}" "${ctest_cmd[@]}"
fi
