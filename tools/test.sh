#!/usr/bin/env bash
# Installs what is missing, builds Vindrel with its tests and runs every test.
#   tools/test.sh              the normal build
#   tools/test.sh --sanitize   the same suite under AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh build test
build=build-tests
# VINDREL_WERROR=ON (as CI sets it) makes every compiler warning an error.
werror=-DVINDREL_WERROR=${VINDREL_WERROR:-OFF}
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDREL_BUILD_TESTS=ON -DVINDREL_SANITIZE=OFF "$werror")
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDREL_BUILD_TESTS=ON -DVINDREL_SANITIZE=ON "$werror")
  # The libraries under us (fontconfig, glib) keep some memory for the life of
  # the process on purpose; leaks are not what this run looks for.
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
cmake -S . -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)"
