#!/usr/bin/env bash
# Makes a camera-like variant of a benchmark set. The shared workload's photos
# are upscaled and soft (about 1.4 bits per pixel); camera JPEGs carry fine
# grain and detail at 2.5-4 bits per pixel, which roughly doubles decoding
# time. Each photo gets Gaussian grain on its brightness (sigma 5 levels, the
# same noise on all three channels, as a sensor's luminance noise looks) and
# is saved at quality 93, 4:2:0, no metadata: about 2.7 bits per pixel.
#
#   bench/make-camera-set.sh [FROM [TO]]     FROM jpeg24 (default), TO camera24
#
# Needs the shared workload ($DATA/FROM.list) and the vips command (Debian's
# libvips-tools). Writes $DATA/TO/pNN.jpg and $DATA/TO.list (path width height),
# the form ../shared/bench/peers.sh reads.
set -euo pipefail
FROM=${1:-jpeg24}
TO=${2:-camera24}
DATA=${DATA:-${XDG_CACHE_HOME:-$HOME/.cache}/vindrel-bench}
SIGMA=${SIGMA:-5}
QUALITY=${QUALITY:-93}

[ -f "$DATA/$FROM.list" ] || { echo "no $DATA/$FROM.list: make the shared workload first" >&2; exit 1; }
command -v vips >/dev/null || { echo "needs the vips command (apt-get install libvips-tools)" >&2; exit 1; }
mkdir -p "$DATA/$TO"
tmp=$(mktemp -d /tmp/camera-set.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

list=()
bits=0 pixels=0
while read -r f w h; do
  out="$DATA/$TO/$(basename "$f")"
  if [ ! -f "$out" ]; then
    vips gaussnoise "$tmp/noise.v" "$w" "$h" --sigma "$SIGMA" --mean 0
    vips add "$f" "$tmp/noise.v" "$tmp/grain.v"
    vips cast "$tmp/grain.v" "$tmp/grain8.v" uchar
    vips jpegsave "$tmp/grain8.v" "$out.part" --Q "$QUALITY" --subsample-mode on --strip
    mv "$out.part" "$out"
    rm -f "$tmp"/*.v
  fi
  list+=("$out $w $h")
  bits=$((bits + 8 * $(stat -c %s "$out")))
  pixels=$((pixels + w * h))
done < "$DATA/$FROM.list"
printf '%s\n' "${list[@]}" > "$DATA/$TO.list"
awk -v b="$bits" -v p="$pixels" -v n="${#list[@]}" -v d="$DATA/$TO" \
  'BEGIN{printf "%s: %d photos, %.2f bits per pixel\n", d, n, b/p}'
