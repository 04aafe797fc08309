#!/usr/bin/env bash
# Installs what is missing, builds Vindrel and starts it. The window needs a
# graphical session (X11 or Wayland, or a Qt platform named by QT_QPA_PLATFORM).
# It starts as the desktop entry starts it: the settings live in
# ${XDG_CONFIG_HOME:-~/.config}/vindrel/Config.ini, never in the work tree,
# unless the arguments name a place (--settings-dir DIR, --desktop); photos
# named are taken from the folder the script is started from.
set -euo pipefail
caller=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "tools/run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): start it from a desktop session" >&2
  exit 2
fi
tools/deps.sh build run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDREL_BUILD_TESTS=OFF >/dev/null
cmake --build build --parallel "$(nproc)" --target vindrel vindrel-batch
place=(--desktop)
for argument in "$@"; do
  case "$argument" in
    --) break ;;
    --desktop | --settings-dir | --settings-dir=*) place=() ;;
  esac
done
cd "$caller"
exec "$root/build/src/vindrel" "${place[@]}" "$@"
