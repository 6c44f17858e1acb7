#!/usr/bin/env bash
# Benchmark only: JPEG bytes at equal SSIMULACRA2, SSIM-Y and butteraugli against mozjpeg and
# plain libjpeg-turbo, each technique's own gain, size against quality, and encoding time.
#   bench/jpeg_compare/run.sh WORK_DIR PHOTO...   (photos: PNG or JPEG, kept outside the repo)
# Needs a Release build with -DKEL_BUILD_BENCH=ON in build-bench (or BUILD_DIR), npm, the
# SSIMULACRA2 scorer (SSIMULACRA2=path, default /work/tools/ssimulacra2) and butteraugli_main
# (Debian's libjxl-devtools). Scores are kept in WORK_DIR/scores.tsv between runs.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../../build-bench}"
work="$1"
shift
compare="$build/bench/kel_jpeg_compare"
cmake --build "$build" --target kel_jpeg_compare
[ $# -gt 0 ] && "$compare" prepare "$work" "$@"
qualities="$("$compare" qualities)"
(
  cd "$here"
  [ -d node_modules ] || npm ci --no-audit --no-fund
  pids=()
  for shard in 0 1 2 3; do
    node mozjpeg.mjs "$work" "$qualities" "$shard" 4 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
)
"$compare" sweep "$work" --detail
# Each technique's own gain; butteraugli, the slowest scorer by far, only for the whole encoder.
for technique in $("$compare" techniques); do
  "$compare" sweep "$work" --no-butteraugli --without "$technique"
done
"$compare" monotonic "$work"
for quality in 60 75 89 92; do "$compare" timing "$work" "$quality"; done
