# Shared by run.sh and test.sh: where the build lives and how to build it.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESRIN_BUILD_DIR:-$root/build}"
# The jobs given: TESRIN_JOBS, else CMake's own CMAKE_BUILD_PARALLEL_LEVEL,
# else make's -jN in MAKEFLAGS (as CI hands it down), else every core.
jobs=${TESRIN_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-}}
if [ -z "$jobs" ] && [[ " ${MAKEFLAGS:-} " =~ \ -j\ ?([0-9]+) ]]; then jobs=${BASH_REMATCH[1]}; fi
jobs=${jobs:-$(nproc 2>/dev/null || echo 2)}

xvfb_args=(-a -s "-screen 0 1280x800x24 -noreset -extension GLX")

configure_and_build() {
  "$root/scripts/setup.sh"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$build" -j "$jobs" "$@"
}
