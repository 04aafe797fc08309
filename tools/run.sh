#!/usr/bin/env bash
# Installs what is missing, builds Vindrel and starts it. The window needs a
# graphical session (X11 or Wayland).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "tools/run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): start it from a desktop session" >&2
  exit 1
fi
tools/deps.sh build run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDREL_BUILD_TESTS=OFF >/dev/null
cmake --build build --parallel "$(nproc)" --target vindrel vindrel-batch
exec build/src/vindrel "$@"
