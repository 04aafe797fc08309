#!/usr/bin/env bash
# Checks that tools/run.sh keeps the window's settings out of the work tree:
# the script is started (on Qt's offscreen platform) from a folder elsewhere,
# with a private XDG_CONFIG_HOME; once the window is up the program must run
# in that folder with its settings folder made under XDG_CONFIG_HOME, and the
# work tree must hold no new file but the build folder.
#
#   tools/run-check.sh      (builds build/ as tools/run.sh does)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
fail() { echo "run-check: FAILED: $*" >&2; exit 1; }

work=$(mktemp -d)
program=
cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null && wait "$program" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/caller" "$work/config"
treeFiles() { git -C "$root" status --porcelain --ignored --untracked-files=all | grep -v '^!! build/' || true; }
before=$(treeFiles)

(cd "$work/caller" && exec env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" \
  bash "$root/tools/run.sh" >"$work/run.log" 2>&1) &
program=$!
# The script builds, then becomes the window program; give a slow machine time.
for ((i = 0; i < 6000; i++)); do
  [ "$(readlink "/proc/$program/exe" 2>/dev/null)" = "$root/build/src/vindrel" ] && [ -d "$work/config/vindrel" ] && break
  kill -0 "$program" 2>/dev/null || { cat "$work/run.log" >&2; fail "tools/run.sh ended before the window was up"; }
  sleep 0.1
done
[ -d "$work/config/vindrel" ] || fail "no settings folder under XDG_CONFIG_HOME after 10 minutes"
[ "$(readlink "/proc/$program/cwd")" = "$work/caller" ] || fail "the window does not run in the folder it was started from"
[ "$(stat -c %a "$work/config/vindrel")" = 700 ] || fail "the settings folder is not private"
kill "$program"
wait "$program" 2>/dev/null || true
program=
after=$(treeFiles)
[ "$before" = "$after" ] || fail "the work tree gained files: $(diff <(echo "$before") <(echo "$after") | grep '^>')"
[ -z "$(ls -A "$work/caller")" ] || fail "files were left in the folder it was started from"
echo "run-check: tools/run.sh keeps its settings in \$XDG_CONFIG_HOME/vindrel; the work tree is unchanged"
