#!/usr/bin/env bash
# Builds the Debian packages into build-release/: vindrel-batch (the command
# alone, for servers) and vindrel (the window, which depends on it), with
# Debian's hardening flags (stack protector, fortified functions, PIE, full
# RELRO with immediate binding). Installs what the build needs when run as
# root; otherwise it prints the command to run.
#   tools/package.sh [BUILD_DIR]     default: build-release
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
tools/deps.sh build package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Fortify works in the preprocessor, so its flag (CPPFLAGS) goes with the
# compiler's; given on each configure, so an existing build folder takes them too.
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVINDREL_BUILD_TESTS=OFF -DVINDREL_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/vindrel*.deb
