# Cross build for Windows x64 with Debian's mingw-w64 (posix-thread variant:
# the win32-thread variant has no std::thread or std::mutex).
#
# TESRIN_WIN_PREFIX (environment) names the dependency prefix that deps.sh
# built; scripts/windows/build.sh sets it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESRIN_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESRIN_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESRIN_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TESRIN_MINGW_HOST}-windres)

if(NOT TESRIN_WIN_PREFIX AND DEFINED ENV{TESRIN_WIN_PREFIX})
  set(TESRIN_WIN_PREFIX $ENV{TESRIN_WIN_PREFIX} CACHE PATH "Windows dependency prefix (scripts/windows/deps.sh)")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${TESRIN_MINGW_HOST})
if(TESRIN_WIN_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${TESRIN_WIN_PREFIX})
  # The host's wx-config and pkg-config files describe the host's libraries.
  set(wxWidgets_CONFIG_EXECUTABLE ${TESRIN_WIN_PREFIX}/bin/wx-config CACHE FILEPATH "")
  set(OPENSSL_ROOT_DIR ${TESRIN_WIN_PREFIX} CACHE PATH "")
  set(ENV{PKG_CONFIG_LIBDIR} ${TESRIN_WIN_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# An executable that needs nothing but the system's own DLLs and
# libusb-1.0.dll beside it: the C and C++ runtimes, winpthreads and every
# other dependency linked in (CMakeLists.txt takes libusb's import library).
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Test programs run under Wine (see wine-run.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
