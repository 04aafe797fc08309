#!/usr/bin/env bash
# PSNR of vindrel-batch's output against the careful full-decode reference
# of ../shared/bench/quality.sh (full-size decode, Lanczos 3, same logo),
# for some photos of a set. Prints one line per photo and the mean.
#
#   bench/quality.sh SET M N...          e.g. bench/quality.sh jpeg24 1600 1 7
#
# BATCH names the program (default build-bench/src/vindrel-batch, made by
# compare.sh); the references are cached under $OUT.
set -euo pipefail
cd "$(dirname "$0")/.."
SET=$1 M=$2; shift 2
SHARED_BENCH=${SHARED_BENCH:-$(cd .. && pwd)/shared/bench}
export DATA=${DATA:-${XDG_CACHE_HOME:-$HOME/.cache}/vindrel-bench}
export OUT=${OUT:-/tmp/vindrel-compare}
BATCH=${BATCH:-$PWD/build-bench/src/vindrel-batch}
jobs="$OUT/jobs-$SET-$M.txt"
[ -f "$jobs" ] || bash "$SHARED_BENCH/peers.sh" prep "$SET" "$M" >/dev/null
# Makes the references (the peers' lines it prints are not ours).
bash "$SHARED_BENCH/quality.sh" "$SET" "$M" "$OUT/none-%s" "$@" >/dev/null
dest="$OUT/quality-$SET-$M"
rm -rf "$dest" && mkdir -p "$dest"
files=()
for n in "$@"; do files+=("$(sed -n "${n}p" "$jobs" | awk '{print $1}')"); done
"$BATCH" --quiet --jobs 1 --max-side "$M" --logo "$DATA/logo.png" --logo-size 10 \
  --corner bottom-right --margins 20,10 --out "$dest" "${files[@]}"
for n in "$@"; do
  b=$(sed -n "${n}p" "$jobs" | awk '{print $2}')
  compare -metric PSNR "$dest/$b.jpg" "$OUT/ref-$SET-$M/$b.png" null: 2>&1 | awk -v b="$b" '{print b, $1}' || true
done | awk '{print; s += $2; n++} END{if (n) printf "mean %.2f dB\n", s / n}'
