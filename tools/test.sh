#!/usr/bin/env bash
# Installs what is missing, builds Vindrel with its tests and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh build test
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDREL_BUILD_TESTS=ON >/dev/null
cmake --build build-tests --parallel "$(nproc)"
cd build-tests
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)"
