#!/usr/bin/env bash
# Benchmark only: PNG bytes and CPU time of the program's encoder against optipng -o2 on the same
# pixels (lossless, held to 8-bit RGBA) and against the same palette passed through optipng -o2.
#   bench/png_compare/make_set.sh SET_DIR             once: the image set, outside the repo
#   bench/png_compare/run.sh SET_DIR WORK_DIR [--runs N] [--quality Q] [--only TEXT] [--zopfli]
# The full comparison first, then one run without each technique (bytes only count there).
# Needs a Release build with -DKEL_BUILD_BENCH=ON in build-bench (or BUILD_DIR), and optipng,
# pngquant and zopflipng. Yardstick results are cached in WORK_DIR; delete it to measure them anew.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../../build-bench}"
set_dir="$1"
work="$2"
shift 2
# libimagequant and pngquant run OpenMP threads; spinning idle threads would count as CPU time.
export OMP_WAIT_POLICY=PASSIVE
cmake --build "$build" --target kel_png_compare
"$build/bench/kel_png_compare" compare "$set_dir" "$work" "$@"
for technique in unfiltered trial lightness-order near-optimal; do
  echo "--- without $technique"
  "$build/bench/kel_png_compare" compare "$set_dir" "$work" "$@" --runs 1 --without "$technique" |
    grep 'total of'
done
