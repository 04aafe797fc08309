#!/usr/bin/env bash
# Times the size cap: vindrel-batch on the camera-like set (24 MP, made by
# bench/make-camera-set.sh) fitted to SIDE with a cap that binds for most
# photos, against runs of the same set at fixed qualities, one and two photos
# at a time; prints seconds per photo, the capped run's time as a ratio of
# each fixed one's, and the qualities and sizes the cap gave (from the
# report), then vindrel-capbench's count of encodes on the same photos.
#
#   bench/cap-bench.sh [MAX_KB [SIDE [RUNS [FIXED...]]]]   default 300 1600 3, fixed 100 and 85
set -euo pipefail
cd "$(dirname "$0")/.."
MAX_KB=${1:-300}
SIDE=${2:-1600}
RUNS=${3:-3}
shift $(($# < 3 ? $# : 3))
FIXED=("${@:-100 85}")
read -ra FIXED <<<"${FIXED[*]}"
export DATA=${DATA:-${XDG_CACHE_HOME:-$HOME/.cache}/vindrel-bench}
[ -f "$DATA/camera24.list" ] || bash bench/make-camera-set.sh jpeg24 camera24

tools/deps.sh build
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVINDREL_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --parallel "$(nproc)" --target vindrel-batch vindrel-capbench >/dev/null
BATCH=$PWD/build-bench/src/vindrel-batch
mapfile -t PHOTOS < <(cut -d' ' -f1 "$DATA/camera24.list")
OUT=$(mktemp -d /tmp/vindrel-cap-bench.XXXXXX)
trap 'rm -rf "$OUT"' EXIT

# Median wall seconds of RUNS runs of vindrel-batch with the options given.
median_run() {
  local times=()
  for _ in $(seq "$RUNS"); do
    rm -rf "$OUT/files" && mkdir "$OUT/files"
    local t0 t1
    t0=$(date +%s.%N)
    "$BATCH" -q --max-side "$SIDE" --no-logo --out "$OUT/files" "$@" "${PHOTOS[@]}" >/dev/null 2>&1
    t1=$(date +%s.%N)
    times+=("$(echo "$t1 - $t0" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p"
}

count=${#PHOTOS[@]}
echo "camera24: $count photos fitted to $SIDE, cap $MAX_KB KB, median of $RUNS runs"
printf '%-28s %12s %12s\n' "run" "1 job s/ph" "2 jobs s/ph"
declare -A per
for run in "cap" "${FIXED[@]}"; do
  for jobs in 1 2; do
    if [ "$run" = cap ]; then
      t=$(median_run --max-kb "$MAX_KB" -j "$jobs")
    else
      t=$(median_run --quality "$run" -j "$jobs")
    fi
    per[$run:$jobs]=$(echo "$t / $count" | bc -l)
  done
  label=$([ "$run" = cap ] && echo "--max-kb $MAX_KB" || echo "--quality $run")
  printf '%-28s %12.3f %12.3f\n' "$label" "${per[$run:1]}" "${per[$run:2]}"
done
for run in "${FIXED[@]}"; do
  printf 'cap / --quality %-12s %12.2f %12.2f\n' "$run" "$(echo "${per[cap:1]} / ${per[$run:1]}" | bc -l)" \
    "$(echo "${per[cap:2]} / ${per[$run:2]}" | bc -l)"
done

rm -rf "$OUT/files" && mkdir "$OUT/files"
"$BATCH" -q --max-side "$SIDE" --no-logo --out "$OUT/files" --max-kb "$MAX_KB" --report "$OUT/report.json" \
  "${PHOTOS[@]}" >/dev/null 2>&1 || true
echo "qualities the cap took: $(jq -r 'select(.status=="saved") | .quality' "$OUT/report.json" | sort -n | uniq -c |
  awk '{printf "%s%sx%s", sep, $2, $1; sep=", "}')"
echo "files: $(jq -s '[.[] | select(.status=="saved") | .bytes] | "\(length) saved, \(min/1024|floor) to \(max/1024|ceil) KB"' \
  -r "$OUT/report.json"); failed: $(jq -s '[.[] | select(.status=="failed")] | length' "$OUT/report.json")"
echo
build-bench/bench/vindrel-capbench --side "$SIDE" --max-kb "$MAX_KB" "${PHOTOS[@]}" | tail -4
