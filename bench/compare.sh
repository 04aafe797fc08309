#!/usr/bin/env bash
# Times vindrel-batch against the tools people would otherwise use, on the
# same workload of real photographs and the same job (fit to M, 10 % PNG logo
# at the bottom right with margins 20 and 10, quality-100 4:2:0 JPEG), all in
# one run, and prints seconds per photo, photos per second, each peer's time
# as a ratio of ours, and our peak memory.
#
#   bench/compare.sh [SET [M [RUNS]]]     SET jpeg24 (default) or jpeg12, M 1600, RUNS 3
#
# The workload is made once by ../shared/bench/make-workload.sh (needs root
# for apt-get download); peers missing from the machine are installed from
# Debian when running as root.
set -euo pipefail
cd "$(dirname "$0")/.."
SET=${1:-jpeg24}
M=${2:-1600}
RUNS=${3:-3}
SHARED_BENCH=${SHARED_BENCH:-$(cd .. && pwd)/shared/bench}
export DATA=${DATA:-${XDG_CACHE_HOME:-$HOME/.cache}/vindrel-bench}
export OUT=${OUT:-/tmp/vindrel-compare}

need=()
for tool in convert:imagemagick gm:graphicsmagick vipsthumbnail:libvips-tools djpeg:libjpeg-turbo-progs \
            /usr/bin/time:time; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || need+=("${tool##*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  else
    echo "install first: sudo apt-get install ${need[*]}" >&2; exit 1
  fi
fi
[ -f "$DATA/$SET.list" ] || bash "$SHARED_BENCH/make-workload.sh" "$DATA"

tools/deps.sh build
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVINDREL_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --parallel "$(nproc)" --target vindrel-batch >/dev/null
BATCH=$PWD/build-bench/src/vindrel-batch

bash "$SHARED_BENCH/peers.sh" prep "$SET" "$M" >/dev/null
photos=$(wc -l < "$DATA/$SET.list")
mapfile -t files < <(awk '{print $1}' "$DATA/$SET.list")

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

declare -A secs
secs[ours2]=$(median_time ours 2)
secs[ours1]=$(median_time ours 1)
for p in gm-hint vips im6-hint; do
  secs[$p-1]=$(median_time peer "$p" 1)
  secs[$p-2]=$(median_time peer "$p" 2)
done
secs[noop]=$(median_time peer noop 1)
secs[dec]=$(median_time peer dec-half 1)
secs[enc]=$(median_time peer enc-cjpeg 1)
floor=$(echo "${secs[dec]} + ${secs[enc]} - 2 * ${secs[noop]}" | bc -l)
ours 2 /usr/bin/time -f '%M' -o "$OUT/peak.txt" >/dev/null 2>&1
peak=$(tail -n 1 "$OUT/peak.txt")

row() {   # NAME SECONDS
  awk -v n="$1" -v s="$2" -v p="$photos" -v o="${secs[ours2]}" \
    'BEGIN{printf "%-34s %8.3f s/photo %7.2f photos/s %7.2f x ours\n", n, s/p, p/s, s/o}'
}
echo "$SET, $photos photos, fitted to $M, median of $RUNS runs"
row "vindrel-batch (both cores)" "${secs[ours2]}"
row "vindrel-batch --jobs 1" "${secs[ours1]}"
for p in gm-hint vips im6-hint; do
  row "$p, one at a time" "${secs[$p-1]}"
  row "$p, two at a time" "${secs[$p-2]}"
done
row "codec floor (half decode + encode)" "$floor"
echo "peak memory of vindrel-batch: $(awk -v k="$peak" 'BEGIN{printf "%.1f MiB", k/1024}')"
