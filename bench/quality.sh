#!/usr/bin/env bash
# How close vindrel-batch's output is to a careful reference, beside the
# tools people would otherwise use, in one command. The reference is the
# photo decoded whole and mapped onto the output size by Lanczos 3 in double
# precision, never rounded but kept within 0 to 255 (vindrel-picturecompare
# reference). For each set and side it prints, per photo, the PSNR against
# it of our output and of ImageMagick's (full decode, Lanczos),
# GraphicsMagick's and vipsthumbnail's (the peers of ../shared/bench/peers.sh:
# the same job, quality-100 4:2:0 JPEGs), all outside the logo's box widened
# to whole 16-pixel blocks (the peers stamp a logo picture scaled beforehand,
# where we scale the logo by our own rules: there the logo's scaling would be
# measured, not the photo's); and of our output saved lossless (PNG), with
# its mean signed error per channel (R G B, levels: a shift of highlights or
# shadows shows there, apart from the encoder's own error). Then how often we
# are at least as close as ImageMagick (to 0.005 dB, the figures' rounding;
# and to 0.02 dB), by how much we trail it at worst, and the largest mean
# signed error of any photo. Then the zone plate: a 4000-px zone plate (made
# here) fitted to 666 by each, with the RMS of what is left above the
# output's Nyquist limit (moire; see bench/picturecompare.cpp) and the PSNR
# against the same reference.
#
#   bench/quality.sh                  jpeg24 and camera24 at 1600, 1024 and 500, and the zone plate
#   bench/quality.sh SET M [N...]     one set at side M, photos N... (all by default)
#   bench/quality.sh zoneplate        the zone plate alone
#
# BATCH names the program (default build-bench/src/vindrel-batch, built here
# when missing). The references and the peers' outputs depend on neither and
# are kept under $OUT between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
SHARED_BENCH=${SHARED_BENCH:-$(cd .. && pwd)/shared/bench}
export DATA=${DATA:-${XDG_CACHE_HOME:-$HOME/.cache}/vindrel-bench}
export OUT=${OUT:-/tmp/vindrel-compare}
# ImageMagick itself, not a same-named wrapper that may stand earlier on PATH.
IM=convert-im6.q16

tools/deps.sh bench
[ -f "$DATA/jpeg24.list" ] || bash "$SHARED_BENCH/make-workload.sh" "$DATA"

COMPARE=$PWD/build-bench/bench/vindrel-picturecompare
BATCH=${BATCH:-$PWD/build-bench/src/vindrel-batch}
if [ ! -x "$COMPARE" ] || [ ! -x "$BATCH" ]; then
  tools/deps.sh build
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVINDREL_BUILD_TESTS=OFF >/dev/null
  cmake --build build-bench --parallel "$(nproc)" --target vindrel-batch vindrel-picturecompare >/dev/null
fi
PEERS=(im6r gm vips)   # ImageMagick (raised limits: the same pixels, no disk cache), GraphicsMagick, vipsthumbnail

one_set() {   # SET M [N...]
  local set=$1 M=$2
  shift 2
  [ "$set" != camera24 ] || [ -f "$DATA/camera24.list" ] || bash bench/make-camera-set.sh jpeg24 camera24
  bash "$SHARED_BENCH/peers.sh" prep "$set" "$M" >/dev/null
  local jobs="$OUT/jobs-$set-$M.txt" photos
  photos=$(wc -l < "$jobs")
  local numbers=("$@")
  [ ${#numbers[@]} -gt 0 ] || mapfile -t numbers < <(seq "$photos")
  local files=() refs="$OUT/careful-$set-$M"
  mkdir -p "$refs"
  for n in "${numbers[@]}"; do
    local f b ow oh
    read -r f b ow oh _ < <(sed -n "${n}p" "$jobs")
    files+=("$f")
    [ -f "$refs/$b.v" ] || "$COMPARE" reference "$f" "$ow" "$oh" "$refs/$b.v"
  done
  local ours="$OUT/quality-$set-$M"
  rm -rf "$ours" && mkdir -p "$ours"
  local stamp=(--max-side "$M" --logo "$DATA/logo.png" --logo-size 10 --corner bottom-right --margins 20,10)
  mkdir -p "$ours/png"
  "$BATCH" --quiet --jobs 2 "${stamp[@]}" --out "$ours" "${files[@]}"
  "$BATCH" --quiet --jobs 2 "${stamp[@]}" --png --out "$ours/png" "${files[@]}"
  for peer in "${PEERS[@]}"; do
    local dest="$OUT/$peer-$set-$M"
    [ "$(find "$dest" -name '*.jpg' 2>/dev/null | wc -l)" -ge "$photos" ] ||
      bash "$SHARED_BENCH/peers.sh" run "$peer" "$set" "$M" 2
  done
  echo "$set fitted to $M: PSNR (dB) against the reference of the JPEGs, and of ours saved lossless (PNG)"
  echo "with its mean signed error per channel R G B (levels)"
  printf '%-6s %8s %8s %8s %8s %9s %7s %7s %7s\n' photo ours im6 gm vips lossless R G B
  for n in "${numbers[@]}"; do
    local f b ow oh lw lh x y r box
    read -r f b ow oh lw lh x y _ < <(sed -n "${n}p" "$jobs")
    r="$refs/$b.v"
    # The logo's box widened to whole 16-pixel blocks: the encoder codes
    # each block as a whole, so the logo's own pixels change the error of
    # the photo's pixels that share its blocks.
    read -r -a box < <(awk -v x="$x" -v y="$y" -v w="$lw" -v h="$lh" 'BEGIN{
      x0 = int(x / 16) * 16; y0 = int(y / 16) * 16
      print x0, y0, int((x + w + 15) / 16) * 16 - x0, int((y + h + 15) / 16) * 16 - y0 }')
    local peerPsnr=()
    for peer in "${PEERS[@]}"; do
      peerPsnr+=("$("$COMPARE" diff "$OUT/$peer-$set-$M/$b.jpg" "$r" "${box[@]}" | awk '{print $1}')")
    done
    read -r p _ < <("$COMPARE" diff "$ours/$b.jpg" "$r" "${box[@]}")
    read -r lossless sr sg sb < <("$COMPARE" diff "$ours/png/$b.png" "$r" "${box[@]}")
    printf '%-6s %8s %8s %8s %8s %9s %7s %7s %7s\n' "$b" "$p" "${peerPsnr[@]}" "$lossless" "$sr" "$sg" "$sb"
  done | tee "$OUT/quality-$set-$M.txt"
  awk -v set="$set" -v M="$M" '
    $2 ~ /^[0-9.]+$/ && $3 ~ /^[0-9.]+$/ {
      n++; d = $2 - $3; ours += $2; im += $3; gm += $4; vips += $5
      if (d >= -0.005) atLeast++
      if (n == 1 || d < worst) worst = d
      if (d >= -0.02) near++
      lossless += $6
      for (c = 7; c <= 9; c++) { a = $c < 0 ? -$c : $c; if (a > shift) shift = a }
    }
    END {
      if (!n) exit
      printf "%s at %d, %d photos: mean ours %.2f, im6 %.2f, gm %.2f, vips %.2f dB (ours lossless %.2f)\n", \
        set, M, n, ours / n, im / n, gm / n, vips / n, lossless / n
      printf "  ours at least as close as im6 in %d (%.0f %%), within 0.02 dB in %d (%.0f %%), worst %+.3f dB; largest mean signed error %.3f levels\n\n", \
        atLeast, 100 * atLeast / n, near, 100 * near / n, worst, shift
    }' "$OUT/quality-$set-$M.txt"
}

zoneplate() {
  local dir="$OUT/zoneplate" side=4000 M=666
  mkdir -p "$dir"
  [ -f "$dir/zone.jpg" ] || "$COMPARE" zoneplate "$dir/zone.jpg" "$side"
  [ -f "$dir/ref.v" ] || "$COMPARE" reference "$dir/zone.jpg" "$M" "$M" "$dir/ref.v"
  [ -f "$dir/im6.png" ] || MAGICK_CONFIGURE_PATH="$OUT/im6-policy" $IM "$dir/zone.jpg" -resize "${M}x${M}" "$dir/im6.png"
  [ -f "$dir/gm.png" ] || gm convert "$dir/zone.jpg" -resize "${M}x${M}" "$dir/gm.png"
  [ -f "$dir/vips.png" ] || vipsthumbnail "$dir/zone.jpg" -s "$M" -o "$dir/vips.png"
  rm -rf "$dir/ours" && mkdir -p "$dir/ours"
  "$BATCH" --quiet --png --max-side "$M" --out "$dir/ours" "$dir/zone.jpg"
  echo "zone plate $side px fitted to $M: RMS above the output's Nyquist limit (levels), PSNR against the reference"
  for t in ours/zone.png ref.v im6.png gm.png vips.png; do
    local name=${t%%[/.]*}
    printf '%-10s %7s %8s dB\n' "$name" "$("$COMPARE" alias "$dir/$t" "$side")" \
      "$("$COMPARE" diff "$dir/$t" "$dir/ref.v" | awk '{print $1}')"
  done
  echo
}

case ${1:-} in
  "")
    for set in jpeg24 camera24; do
      for M in 1600 1024 500; do one_set "$set" "$M"; done
    done
    zoneplate ;;
  zoneplate) zoneplate ;;
  *) one_set "$@" ;;
esac
