#!/usr/bin/env bash
# The sizes of the files for upload: vindrel-batch on the camera photos of the
# public corpus (../shared/corpus/photos) at --max-side 1600 --no-logo, with
# each coding in turn; prints the total written, the files above 500 KB and
# 1 MB, how many are larger than their photo and the mean quality, from the
# runs' reports.
#
#   bench/upload-sizes.sh [BUILD_DIR]     default: build-tests (its vindrel-batch)
set -euo pipefail
cd "$(dirname "$0")/.."
BATCH=${1:-build-tests}/src/vindrel-batch
CORPUS=${VINDREL_CORPUS_DIR:-../shared/corpus}
[ -x "$BATCH" ] || { echo "no $BATCH: build first (bash tools/test.sh)" >&2; exit 1; }
OUT=$(mktemp -d /tmp/vindrel-upload-sizes.XXXXXX)
trap 'rm -rf "$OUT"' EXIT
PHOTOS=("$CORPUS"/photos/*.jpg)

printf '%-34s %9s %8s %7s %7s %9s %7s\n' "coding" "total MB" "vs 100" ">500KB" ">1MB" ">photo" "mean q"
base=
for coding in "" "--quality 85" "--max-kb 500" "--optimize" "--progressive" "--max-kb 500 --progressive"; do
  rm -rf "$OUT/files" && mkdir "$OUT/files"
  # shellcheck disable=SC2086 # the coding's words are separate options
  "$BATCH" -q --max-side 1600 --no-logo --out "$OUT/files" $coding --report "$OUT/report.json" "${PHOTOS[@]}"
  total=$(jq -s '[.[] | select(.status=="saved") | .bytes] | add' "$OUT/report.json")
  base=${base:-$total}
  over500=$(jq -s '[.[] | select(.status=="saved" and .bytes > 512000)] | length' "$OUT/report.json")
  over1m=$(jq -s '[.[] | select(.status=="saved" and .bytes > 1048576)] | length' "$OUT/report.json")
  larger=0
  while read -r source bytes; do
    [ "$bytes" -gt "$(stat -c %s "$source")" ] && larger=$((larger + 1))
  done < <(jq -r 'select(.status=="saved") | "\(.source) \(.bytes)"' "$OUT/report.json")
  quality=$(jq -s '[.[] | select(.status=="saved") | .quality] | add / length' "$OUT/report.json")
  printf '%-34s %9.2f %7.1f%% %7s %7s %9s %7.1f\n' "${coding:-(defaults: quality 100)}" \
    "$(echo "$total / 1000000" | bc -l)" "$(echo "100 * $total / $base" | bc -l)" "$over500" "$over1m" "$larger" \
    "$quality"
done
