#!/usr/bin/env bash
# Builds the libFuzzer targets (all of them, or the ones named) into build-fuzz/,
# apart from the normal build: fuzz/build.sh [png_logo|photo_probe|fitted_load|settings|spin_number|logo_kinds]...
# As root it installs clang and libFuzzer's runtime when they are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VINDREL_FUZZ_BUILD:-$root/build-fuzz}

"$root/tools/deps.sh" build
need=()
command -v clang++ >/dev/null || need+=(clang)
# libFuzzer's runtime ships with clang's runtime libraries (libclang-rt-14-dev on Debian 12).
if ! command -v clang++ >/dev/null || [ ! -e "$(clang++ -print-runtime-dir 2>/dev/null)/libclang_rt.fuzzer-x86_64.a" ]; then
  need+=(libclang-rt-14-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}"
  else
    echo "The fuzz targets need these packages; install them with:" >&2
    echo "  sudo apt-get install ${need[*]}" >&2
    exit 1
  fi
fi

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVINDREL_BUILD_FUZZERS=ON \
      -DVINDREL_BUILD_TESTS=OFF -DVINDREL_BUILD_BENCH=OFF >/dev/null
targets=()
[ $# -eq 0 ] && set -- png_logo photo_probe settings spin_number logo_kinds
for name in "$@"; do targets+=(--target "${name}_fuzzer"); done
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
