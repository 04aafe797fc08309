#!/usr/bin/env bash
# Builds one libFuzzer target and runs it for a bounded time:
#   fuzz/run.sh TARGET SECONDS [more libFuzzer options]
# TARGET is png_logo, photo_probe, fitted_load, settings, spin_number or logo_kinds. The growing corpus
# stays in build-fuzz/corpus/TARGET; a crash input is written to
# build-fuzz/artifacts/TARGET/ and belongs, once fixed, in fuzz/regressions/TARGET/.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: fuzz/run.sh png_logo|photo_probe|fitted_load|settings|spin_number|logo_kinds SECONDS [libFuzzer options]" >&2
  exit 2
fi
target=$1 seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VINDREL_FUZZ_BUILD:-$root/build-fuzz}
corpus_dir=${VINDREL_CORPUS_DIR:-$root/../shared/corpus}

case "$target" in
  png_logo) max_len=16384 ;;
  photo_probe) max_len=65536 ;;
  fitted_load) max_len=65536 ;;
  settings) max_len=4096 ;;
  spin_number) max_len=64 ;;
  logo_kinds) max_len=65536 ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac

"$root/fuzz/build.sh" "$target"

# Seeds: files of the public test corpus, our own texts and every regression.
seeds="$build/seeds/$target"
rm -rf "$seeds"
mkdir -p "$seeds" "$build/corpus/$target" "$build/artifacts/$target"
copy_small() { # FOLDER MAXBYTES [NAME PATTERN]
  [ -d "$1" ] || return 0
  find "$1" -type f -name "${3:-*}" -size -"$2"c -exec cp -t "$seeds" {} +
}
case "$target" in
  png_logo)
    copy_small "$corpus_dir/png-suite" 16384 '*.png'
    copy_small "$corpus_dir/logos" 16384 '*.png' ;;
  photo_probe)
    copy_small "$corpus_dir/png-suite" 65536 '*.png'
    copy_small "$corpus_dir/bmp-suite" 65536 '*.bmp'
    copy_small "$corpus_dir/tiff" 65536
    copy_small "$corpus_dir/jpeg-edge" 65536
    copy_small "$corpus_dir/logos" 65536 ;;
  fitted_load)
    # Besides its own seeds (every format and orientation, fuzz/make-fitted-seeds.sh).
    copy_small "$corpus_dir/png-suite" 65536 '*.png'
    copy_small "$corpus_dir/bmp-suite" 65536 '*.bmp'
    copy_small "$corpus_dir/tiff" 65536
    copy_small "$corpus_dir/jpeg-edge" 65536 ;;
  logo_kinds)
    # The first byte picks the kind: 0 bitmap, 1 JPEG, 2 TIFF, 3 icon.
    seed_kind() { # KIND FOLDER MAXBYTES PATTERN
      [ -d "$2" ] || return 0
      find "$2" -type f -name "$4" -size -"$3"c -print0 |
        while IFS= read -r -d '' f; do
          { printf "\\$(printf %o "$1")"; cat "$f"; } > "$seeds/$1-$(basename "$f")"
        done
    }
    seed_kind 0 "$corpus_dir/bmp-suite" 65536 '*.bmp'
    seed_kind 0 "$corpus_dir/logos" 65536 '*.bmp'
    seed_kind 1 "$corpus_dir/jpeg-edge" 65536 '*.jpg'
    seed_kind 2 "$corpus_dir/tiff" 65536 '*.tif*'
    seed_kind 3 "$corpus_dir/logos" 65536 '*.ico' ;;
esac
[ -d "$root/fuzz/seeds/$target" ] && cp -t "$seeds" "$root/fuzz/seeds/$target"/* 2>/dev/null || true
[ -d "$root/fuzz/regressions/$target" ] && cp -t "$seeds" "$root/fuzz/regressions/$target"/* 2>/dev/null || true

dict=()
[ -f "$root/fuzz/dicts/$target.dict" ] && dict=(-dict="$root/fuzz/dicts/$target.dict")

# Leaks count as findings too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export VIPS_WARNING=0 G_MESSAGES_DEBUG=
exec "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -max_len="$max_len" \
  -artifact_prefix="$build/artifacts/$target/" -print_final_stats=1 "${dict[@]}" "$@" \
  "$build/corpus/$target" "$seeds"
