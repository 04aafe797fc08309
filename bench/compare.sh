#!/usr/bin/env bash
# Times vindrel-batch against the tools people would otherwise use, on the
# same workload of real photographs and the same job (fit to M, 10 % PNG logo
# at the bottom right with margins 20 and 10, quality-100 4:2:0 JPEG), all in
# one run. For each set it prints seconds per photo and photos per second of
# ours, each peer and the codec floor (libjpeg-turbo's djpeg at 1/2 + cjpeg),
# one and two photos at a time, each as "ours / it" (our time divided by its
# time at the same parallelism: below 1 we are faster), and our peak memory.
#
#   bench/compare.sh [SET [M [RUNS]]]     one set: jpeg24, jpeg12 or camera24
#   bench/compare.sh                      all three: jpeg24 and camera24 fitted
#                                         to 1600, jpeg12 to 1024, 3 runs
#
# The workload is made once by ../shared/bench/make-workload.sh (needs root
# for apt-get download), the camera-like set from it by make-camera-set.sh;
# peers missing from the machine are installed from Debian when running as
# root. BATCH names another vindrel-batch to time (a build of an earlier
# revision, to compare in one run); by default the tree's is built.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  SETS=("$1:${2:-1600}")
else
  SETS=(jpeg24:1600 jpeg12:1024 camera24:1600)
fi
RUNS=${3:-3}
SHARED_BENCH=${SHARED_BENCH:-$(cd .. && pwd)/shared/bench}
export DATA=${DATA:-${XDG_CACHE_HOME:-$HOME/.cache}/vindrel-bench}
export OUT=${OUT:-/tmp/vindrel-compare}

tools/deps.sh bench
[ -f "$DATA/jpeg24.list" ] || bash "$SHARED_BENCH/make-workload.sh" "$DATA"
for sm in "${SETS[@]}"; do
  [ "${sm%%:*}" != camera24 ] || [ -f "$DATA/camera24.list" ] || bash bench/make-camera-set.sh jpeg24 camera24
done

if [ -z "${BATCH:-}" ]; then
  tools/deps.sh build
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVINDREL_BUILD_TESTS=OFF >/dev/null
  cmake --build build-bench --parallel "$(nproc)" --target vindrel-batch >/dev/null
  BATCH=$PWD/build-bench/src/vindrel-batch
fi

# Median wall time of RUNS runs of a command, in seconds.
median_time() {
  local times=()
  for _ in $(seq "$RUNS"); do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    times+=("$(echo "$t1 - $t0" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'
}

ours() {   # JOBS [WRAPPER...]
  local jobs=$1 dest="$OUT/vindrel-$1"
  shift
  rm -rf "$dest" && mkdir -p "$dest"
  "$@" "$BATCH" --quiet --jobs "$jobs" --max-side "$M" --logo "$DATA/logo.png" --logo-size 10 \
    --corner bottom-right --margins 20,10 --out "$dest" "${files[@]}"
}
peer() {   # PEER P
  rm -rf "$OUT/$1-$SET-$M"
  bash "$SHARED_BENCH/peers.sh" run "$1" "$SET" "$M" "$2"
}

one_set() {   # SET M
  SET=$1 M=$2
  bash "$SHARED_BENCH/peers.sh" prep "$SET" "$M" >/dev/null
  photos=$(wc -l < "$DATA/$SET.list")
  mapfile -t files < <(awk '{print $1}' "$DATA/$SET.list")

  declare -A secs
  for p in 1 2; do
    secs[ours$p]=$(median_time ours "$p")
    for peer in gm-hint vips im6-hint; do
      secs[$peer-$p]=$(median_time peer "$peer" "$p")
    done
    # The codec floor: decode at 1/2 plus encode of the fitted size, less
    # the harness that each of the two runs includes.
    secs[noop$p]=$(median_time peer noop "$p")
    secs[dec$p]=$(median_time peer dec-half "$p")
    secs[enc$p]=$(median_time peer enc-cjpeg "$p")
    secs[floor$p]=$(echo "${secs[dec$p]} + ${secs[enc$p]} - 2 * ${secs[noop$p]}" | bc -l)
    ours "$p" /usr/bin/time -f '%M' -o "$OUT/peak$p.txt" >/dev/null 2>&1
    secs[peak$p]=$(tail -n 1 "$OUT/peak$p.txt")
  done

  row() {   # NAME SECONDS OURS
    awk -v n="$1" -v s="$2" -v p="$photos" -v o="$3" \
      'BEGIN{printf "%-40s %7.3f s/photo %7.2f photos/s %7.2f ours/it\n", n, s/p, p/s, o/s}'
  }
  echo "$SET, $photos photos, fitted to $M, median of $RUNS runs"
  for p in 1 2; do
    local how="one at a time"
    [ "$p" = 1 ] || how="two at a time"
    row "vindrel-batch --jobs $p" "${secs[ours$p]}" "${secs[ours$p]}"
    for peer in gm-hint vips im6-hint; do
      row "$peer, $how" "${secs[$peer-$p]}" "${secs[ours$p]}"
    done
    row "codec floor (half decode + encode), $how" "${secs[floor$p]}" "${secs[ours$p]}"
    awk -v k="${secs[peak$p]}" -v j="$p" 'BEGIN{printf "peak memory of vindrel-batch --jobs %d: %.1f MiB\n", j, k/1024}'
  done
  echo
}

for sm in "${SETS[@]}"; do
  one_set "${sm%%:*}" "${sm##*:}"
done
