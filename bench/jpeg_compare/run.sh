#!/usr/bin/env bash
# Benchmark only: JPEG bytes at equal SSIM-Y against mozjpeg and plain libjpeg-turbo.
#   bench/jpeg_compare/run.sh WORK_DIR PHOTO...   (photos: PNG or JPEG, kept outside the repo)
# Needs a Release build with -DKEL_BUILD_BENCH=ON in build-bench (or BUILD_DIR) and npm.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../../build-bench}"
work="$1"
shift
cmake --build "$build" --target kel_jpeg_compare
"$build/bench/kel_jpeg_compare" prepare "$work" "$@"
(cd "$here" && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && node mozjpeg.mjs "$work")
"$build/bench/kel_jpeg_compare" compare "$work"
for technique in trellis scans deringing; do
  "$build/bench/kel_jpeg_compare" compare "$work" --without "$technique"
done
"$build/bench/kel_jpeg_compare" monotonic "$work"
