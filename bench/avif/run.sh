#!/usr/bin/env bash
# Benchmark only: the AVIF batch of two builds of the batch driver, side by side.
#   bench/avif/run.sh WORK_DIR NEW_DRIVER OLD_DRIVER
# For each quality of QUALITIES (default "36 52 68"), each driver runs the whole batch set
# (BATCH, default /work/bench-data/batch, made by bench/batch/make_set.sh; the two runs
# alternate so that wall times pair up) under /usr/bin/time -v: CPU time (user+sys), wall time,
# peak RSS and output bytes. Every output is then decoded (avifdec, Debian's libavif-bin) and
# scored by SSIMULACRA2 (SSIMULACRA2, default /work/tools/ssimulacra2) against the pipeline's own
# pixels (a lossless PNG batch, made once), and kel_avif_compare (a -DKEL_BUILD_BENCH=ON build in
# build-bench, or BUILD_DIR) gives the new driver's bytes at equal SSIMULACRA2 over the old's.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../../build-bench}"
batch="${BATCH:-/work/bench-data/batch}"
ssimulacra2="${SSIMULACRA2:-/work/tools/ssimulacra2}"
qualities="${QUALITIES:-36 52 68}"
work="$1"
new_driver="$(realpath "$2")"
old_driver="$(realpath "$3")"
command -v avifdec >/dev/null || { echo "run.sh: avifdec missing (apt-get install libavif-bin)" >&2; exit 1; }
cmake --build "$build" --target kel_avif_compare
mkdir -p "$work"
photos=("$batch"/*.jpg "$batch"/*.png)

options() { # FORMAT QUALITY LOSSLESS DIR
  printf '{"outputFormat":"%s","quality":%s,"lossless":%s,"onlyIfSmaller":false,"output":{"mode":"custom","dir":"%s","template":"{name}","conflict":"overwrite","keepStructure":false}}' "$@"
}

# The reference pixels: what the pipeline hands the encoder, as lossless PNG.
if [ ! -f "$work/ref/.done" ]; then
  rm -rf "$work/ref"
  "$new_driver" --options "$(options png 100 true "$work/ref")" "${photos[@]}" >/dev/null
  touch "$work/ref/.done"
fi

run_batch() { # LABEL DRIVER QUALITY
  local out="$work/$1/q$3"
  mkdir -p "$work/$1"
  rm -rf "$out"
  /usr/bin/time -v -o "$out.time" "$2" --options "$(options avif "$3" false "$out")" \
    "${photos[@]}" >"$out.json"
  local user sys rss wall bytes
  user=$(awk -F': ' '/User time/ {print $2}' "$out.time")
  sys=$(awk -F': ' '/System time/ {print $2}' "$out.time")
  rss=$(awk -F': ' '/Maximum resident/ {print $2}' "$out.time")
  wall=$(awk -F': ' '/Elapsed/ {print $2}' "$out.time")
  bytes=$(du -cb "$out"/*.avif | tail -1 | cut -f1)
  printf '%-4s q%-3s cpu %7.1f s (user %s, sys %s)  wall %s  peak RSS %5d MB  bytes %d\n' \
    "$1" "$3" "$(echo "$user + $sys" | bc)" "$user" "$sys" "$wall" $((rss / 1024)) "$bytes" |
    tee -a "$work/batches.txt"
}

score() { # LABEL QUALITY
  local out="$work/$1/q$2" decoded
  decoded="$(mktemp -d)"
  for avif in "$out"/*.avif; do
    local name
    name="$(basename "$avif" .avif)"
    avifdec "$avif" "$decoded/$name.png" >/dev/null
    printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$name" "$(stat -c %s "$avif")" \
      "$("$ssimulacra2" "$work/ref/$name.png" "$decoded/$name.png")" >>"$work/scores.tsv"
    rm -f "$decoded/$name.png"
  done
  rmdir "$decoded"
}

: >"$work/scores.tsv"
for quality in $qualities; do
  run_batch new "$new_driver" "$quality"
  run_batch old "$old_driver" "$quality"
  score new "$quality"
  score old "$quality"
done
"$build/bench/kel_avif_compare" "$work/scores.tsv" new old
