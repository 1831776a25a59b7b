#!/usr/bin/env bash
# Builds the static Windows x64 dependency prefix (wxWidgets for MSW, libusb,
# OpenSSL libcrypto, expat, libpng) from Debian's own source packages with
# mingw-w64, and prints the prefix's path on its last line.
#
# The prefix is cached outside the build folder, keyed by a hash of this
# recipe and the cross compiler's version: it is rebuilt only when either
# changes. apt-get source runs with a private sources list and lists folder,
# so the system's apt state is never touched.
#
#   TESRIN_WIN_CACHE   cache folder (default ~/.cache/tesrin-dock)
#   TESRIN_JOBS        parallel jobs (default: number of cores)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cache="${TESRIN_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tesrin-dock}"
jobs="${TESRIN_JOBS:-$(nproc 2>/dev/null || echo 2)}"
host=x86_64-w64-mingw32

recipe_hash() {
  { cat "$here/deps.sh"
    "$host-g++-posix" --version | head -n 1
  } | sha256sum | cut -c1-16
}

key="$(recipe_hash)"
prefix="$cache/win-prefix-$key"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
# One builder at a time per recipe; a second caller waits and reuses it.
exec 9>"$cache/win-prefix-$key.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work="$cache/win-work-$key"
rm -rf "$work" "$prefix"
mkdir -p "$work/src" "$work/apt/lists/partial" "$prefix"
log="$work/build.log"
echo "deps: building the Windows prefix in $prefix (log: $log)" >&2
start=$(date +%s)

step() {
  local name="$1"; shift
  local t0=$(date +%s)
  echo "deps: $name" >&2
  # In the background, so that errexit holds inside the step (it is off in
  # any command whose status is tested).
  ( set -e; "$@" ) >>"$log" 2>&1 &
  if ! wait $!; then
    echo "deps: $name failed; last lines of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
  echo "deps: $name done in $(( $(date +%s) - t0 )) s" >&2
}

# ---- sources ---------------------------------------------------------------
# The security archive serves no .dsc through this network; the point
# releases in bookworm and bookworm-updates carry its fixes.
cat >"$work/apt/sources.list" <<'EOF'
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
EOF
apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=-"
          -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
          -o "Debug::NoLocking=1")
mkdir -p "$work/apt/cache/archives/partial"

fetch_sources() {
  apt-get "${apt_opts[@]}" update
  cd "$work/src"
  apt-get "${apt_opts[@]}" source --only-source wxwidgets3.2 libusb-1.0 openssl expat libpng1.6
}
step "fetching source packages" fetch_sources

srcdir() { find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1; }

# A toolchain file of the recipe's own, so that the product's may change
# without a rebuild of the prefix.
toolchain="$work/toolchain.cmake"
cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH $prefix /usr/$host)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
export PKG_CONFIG_PATH=
export CC="$host-gcc-posix" CXX="$host-g++-posix"
export AR="$host-ar" RANLIB="$host-ranlib" RC="$host-windres" WINDRES="$host-windres"

cmake_dep() {
  local src="$1"; shift
  cmake -S "$src" -B "$src/_build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" "$@"
  cmake --build "$src/_build" -j "$jobs"
  cmake --install "$src/_build"
}

build_expat() {
  local src; src="$(srcdir expat)"
  # Debian's security patches test "XML_DTD == 1", as its autotools header
  # defines it; the CMake header defines it empty.
  sed -i 's/^#cmakedefine XML_DTD$/#define XML_DTD 1/' "$src/expat/expat_config.h.cmake"
  cmake_dep "$src/expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=ON
}

build_libpng() {
  local src; src="$(srcdir libpng1.6)"
  cmake_dep "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DPNG_BUILD_ZLIB=OFF -DZLIB_ROOT="/usr/$host"
}

build_libusb() {
  local src; src="$(srcdir libusb-1.0)"
  cd "$src"
  [ -x configure ] || autoreconf -fi
  # Static for the shipped executable; the DLL is built too, for programs
  # that take the library at run time.
  ./configure --host="$host" --prefix="$prefix" --enable-static --enable-shared \
    --disable-examples-build --disable-tests-build
  make -j "$jobs"
  make install
}

# libcrypto alone, with what the application takes from it: SHA-256 (with
# the assembly that makes hashing fast), HMAC and PBKDF2, and the random
# source (its DRBG runs on AES). "no-bulk" switches off the algorithms and
# protocols that a minimal build leaves out; the rest of the list are parts
# of libcrypto that nothing here calls.
build_openssl() {
  local src; src="$(srcdir openssl)"
  cd "$src"
  CC=gcc-posix CXX=g++-posix AR=ar RANLIB=ranlib RC=windres \
    ./Configure mingw64 no-shared no-tests no-bulk no-legacy no-deprecated no-module no-ssl no-tls no-dtls \
    no-ocsp no-cms no-ts no-srp no-ct no-cmp no-rfc3779 no-scrypt no-sm2 no-gost no-mdc2 no-rc5 \
    no-ui-console no-sock no-padlockeng no-capieng no-afalgeng no-devcryptoeng \
    --cross-compile-prefix="$host-" --prefix="$prefix" --libdir=lib
  make -j "$jobs" build_generated
  make -j "$jobs" libcrypto.a libcrypto.pc
  mkdir -p "$prefix/include/openssl" "$prefix/lib/pkgconfig"
  cp include/openssl/*.h "$prefix/include/openssl/"
  cp libcrypto.a "$prefix/lib/"
  cp libcrypto.pc "$prefix/lib/pkgconfig/"
}

# Only the libraries the application links (base, core, xml, and the net
# library with them), and in them only the parts it uses: the other
# libraries, controls, dialogs, image formats, network protocols and
# document classes would take about as long again to build. Precompiled
# headers, and no dependency files (the prefix is built once).
build_wx() {
  local src; src="$(srcdir wxwidgets3.2)"
  mkdir -p "$src/_build"
  cd "$src/_build"
  local unused=(
    webview mediactrl stc xrc html htmlhelp aui propgrid ribbon richtext
    sockets ipc protocols url fs_inet webrequest dialupman debugreport
    docview mdi mdidoc printarch postscript ps-in-msw svg metafile graphics-d2d
    grid dataviewctrl calendar datepick timepick treelist animatectrl bannerwindow
    commandlinkbutton editablebox richtooltip rearrangectrl addremovectrl actindicator
    hyperlink odcombobox bmpcombobox searchctrl collpane colourpicker fontpicker
    listbook choicebook treebook toolbook wizarddlg tipdlg tipwindow splash aboutdlg
    finddlg fontdlg coldlg numberdlg creddlg busyinfo notifmsg taskbaricon taskbarbutton
    infobar joystick sound fswatcher secretstore zipstream tarstream fs_archive
    mimetype help mshtmlhelp dragimage prefseditor spellcheck splines miniframe sash
    gif pcx tga iff pnm privatefonts richmsgdlg filehistory
  )
  local disable=()
  for feature in "${unused[@]}"; do disable+=("--disable-$feature"); done
  CPPFLAGS="-DXML_STATIC -I$prefix/include" LDFLAGS="-L$prefix/lib" \
    ../configure --host="$host" --prefix="$prefix" --disable-shared --without-opengl \
    --with-msw --with-expat=sys --with-zlib=sys --with-libpng=sys --without-libjpeg \
    --without-libtiff --without-liblzma --disable-tests --enable-pch --disable-dependency-tracking \
    "${disable[@]}"
  make -j "$jobs"
  make install
}

step "expat" build_expat
step "libpng" build_libpng
step "libusb" build_libusb
step "openssl libcrypto" build_openssl
step "wxWidgets" build_wx

rm -rf "$work"
touch "$prefix/.complete"
# Older prefixes of other recipes are not needed any more.
find "$cache" -maxdepth 1 -name 'win-prefix-*' ! -name "win-prefix-$key*" -exec rm -rf {} + 2>/dev/null || true
echo "deps: prefix ready in $(( $(date +%s) - start )) s ($(du -sh "$prefix" | cut -f1))" >&2
echo "$prefix"
