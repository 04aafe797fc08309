#!/usr/bin/env bash
# Makes the fitted_load target's seeds in fuzz/seeds/fitted_load/: small photos
# of every format read, in every EXIF orientation, transparent and 16-bit, from
# the public test images. The files are committed; run this again only to
# change the set (needs the vips command, Debian's libvips-tools).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${VINDREL_CORPUS_DIR:-$root/../shared/corpus}
out=$root/fuzz/seeds/fitted_load
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# Every EXIF orientation, landscape and portrait, as small JPEGs that keep the tag.
for kind in Landscape Portrait; do
  for o in 1 2 3 4 5 6 7 8; do
    vips thumbnail "$corpus/exif-orientation/${kind}_$o.jpg" "$work/t.v" 160 --no-rotate
    vips jpegsave "$work/t.v" "$out/exif-$kind-$o.jpg" --Q 60
  done
done
# The other formats from one small upright picture, a transparent one and a 16-bit one.
vips thumbnail "$corpus/exif-orientation/Landscape_1.jpg" "$work/rgb.v" 96
vips bandjoin_const "$work/rgb.v" "$work/rgba.v" 128
vips pngsave "$work/rgba.v" "$out/alpha.png"
vips cast "$work/rgb.v" "$work/wide.v" ushort --shift
vips pngsave "$work/wide.v" "$out/deep.png" --bitdepth 16
vips tiffsave "$work/rgb.v" "$out/plain.tif" --compression deflate
vips webpsave "$work/rgb.v" "$out/lossy.webp" --Q 50
vips webpsave "$work/rgba.v" "$out/lossless.webp" --lossless
vips heifsave "$work/rgb.v" "$out/photo.heic" --Q 40 --compression hevc
vips heifsave "$work/rgb.v" "$out/photo.avif" --Q 40 --compression av1
vips jpegsave "$work/rgb.v" "$out/progressive.jpg" --Q 60 --interlace
vips colourspace "$work/rgb.v" "$work/grey.v" b-w
vips jpegsave "$work/grey.v" "$out/grey.jpg" --Q 60
ls -l "$out"
