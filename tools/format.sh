#!/usr/bin/env bash
# Formats the C++ sources as .clang-format says:
#   tools/format.sh           rewrites every file that drifted
#   tools/format.sh --check   changes nothing; fails and names the files that drifted
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh format
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' \
                                  'fuzz/*.cpp' 'fuzz/*.h')
if [ "${1:-}" = "--check" ]; then
  drifted=()
  for f in "${files[@]}"; do
    clang-format-14 --dry-run --Werror "$f" >/dev/null 2>&1 || drifted+=("$f")
  done
  if [ ${#drifted[@]} -gt 0 ]; then
    echo "These files do not follow .clang-format (run tools/format.sh):" >&2
    printf '  %s\n' "${drifted[@]}" >&2
    exit 1
  fi
  echo "formatting: ${#files[@]} files follow .clang-format"
else
  clang-format-14 -i "${files[@]}"
fi
