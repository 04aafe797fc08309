#!/usr/bin/env bash
# Installs what is missing, builds Vindrel and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh build run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDREL_BUILD_TESTS=OFF >/dev/null
cmake --build build --parallel "$(nproc)" --target vindrel vindrel-batch
exec build/src/vindrel "$@"
