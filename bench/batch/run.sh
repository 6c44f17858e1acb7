#!/usr/bin/env bash
# Batch memory and speed figures of the real pipeline (kelvanto-bench), run by hand, never by CI:
#   bench/batch/run.sh [webp|camera|small|jpeg|svg|icons|renderers|all] [RUNS]
#   webp: the 40-photo set to WebP 80 on 8 workers: peak resident memory (the driver's own
#         figure and /usr/bin/time's), wall and CPU time; then each of the two 72 MB photos alone
#         on one worker (peak per worker against the decoded image's 72 MB).
#   camera: the camera-sized set of make_camera_set.sh (mean 8.4 megapixels, largest 20.4) to
#         WebP 80 on 8 workers: peak resident memory against 900 MB, and wall time.
#   small: 1,200 small photos (768x480 PNG, 24 distinct ones hard-linked over) to JPEG on 8
#         workers, as a folder of web pictures: wall and CPU time, peak resident memory.
#   jpeg: the set's PNG photos to JPEG 78 on one worker, CPU time (user + system) against plain
#         libjpeg-turbo (cjpeg -progressive -optimize) on PPM files of the same pixels.
#   svg: two costly SVGs (10 x 10 with 2,000 descendant rules over 2,000 elements; 900,000 empty
#         groups in 3.6 MB) beside a control photo, to WebP on 8 workers: the listing's and the
#         job's wall time and the program's peak resident memory (goal: 12-15 s in all, under
#         400 MB); then the largest legal SVG (16383 x 16383) to JPEG, which must draw.
#   icons: 2,000 small SVG icons (24 x 24, a circle and a line each) listed and converted to PNG
#         on 8 workers: the listing's and the job's wall time (goal: listed within 2 s, the whole
#         run within a quarter of one rsvg-convert per file), against rsvg-convert run once per file.
#   renderers: the memory of the whole process tree (the program and its SVG renderers, from
#         tree_peak.py): four 10 x 10 documents whose pattern tile is 20000 x 20000 on 4 workers,
#         and eight documents of 900,000 empty groups listed at once (goal: under 2 GB each).
# Builds the set with make_set.sh when it is missing. Needs libjpeg-turbo-progs and netpbm.
# BUILD_DIR (default build-bench) holds a build with -DKEL_BUILD_BENCH=ON; OTHER_BENCH may name a
# second kelvanto-bench binary (an older build), run alternately with the first for paired figures.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../../build-bench}"
what="${1:-all}"
runs="${2:-3}"
data="${BENCH_DATA:-/work/bench-data}"
set_dir="$data/batch"
bench="$build/bench/kelvanto-bench"
[ -x "$bench" ] || { echo "run.sh: build kelvanto-bench first ($bench)" >&2; exit 1; }
if [ "$what" != svg ] && [ "$what" != icons ] && [ "$what" != renderers ]; then
  [ -f "$set_dir/READY" ] || { BUILD_DIR="$build" "$here/make_set.sh" "$set_dir" && touch "$set_dir/READY"; }
fi
binaries=("$bench")
[ -n "${OTHER_BENCH:-}" ] && binaries+=("$OTHER_BENCH")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

options() {  # FORMAT QUALITY WORKERS
  printf '{"outputFormat":"%s","quality":%s,"concurrency":%s,"onlyIfSmaller":false,"output":{"mode":"custom","dir":"%s","conflict":"overwrite"}}' \
    "$1" "$2" "$3" "$work/out"
}

summary() {  # BINARY OPTIONS PATH...: the summary line plus /usr/bin/time's peak and CPU
  local binary=$1 opts=$2
  shift 2
  rm -rf "$work/out"
  /usr/bin/time -f '%M %U %S' -o "$work/time" "$binary" --options "$opts" "$@" | tail -1 >"$work/summary"
  read -r kb user sys <"$work/time"
  python3 - "$work/summary" "$kb" "$user" "$sys" "$binary" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))["summary"]
kb, user, sys_s, binary = int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
print(f"  {binary}: files {s['files']} ok {s['ok']} wall {s['wallMs']/1000:.2f} s, "
      f"CPU {user + sys_s:.2f} s (user {user:.2f}, system {sys_s:.2f}), "
      f"peak RSS {s['peakRssBytes']/1e6:.0f} MB (time -v {kb*1024/1e6:.0f} MB), out {s['outputBytes']}")
PY
}

listing() {  # BINARY OPTIONS PATH...: the listing's refusals and the summary with the listing's time
  local binary=$1 opts=$2
  shift 2
  rm -rf "$work/out"
  /usr/bin/time -f '%e %M' -o "$work/time" "$binary" --options "$opts" "$@" >"$work/lines"
  read -r seconds kb <"$work/time"
  python3 - "$work/lines" "$seconds" "$kb" "$binary" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
s = lines[-1]["summary"]
for l in lines[:-1]:
    if "listed" in l: print(f"    listed {l['listed'].rsplit('/', 1)[-1]}: {l['error']}")
    elif not l["ok"]: print(f"    {l['path'].rsplit('/', 1)[-1]}: {l['message']}")
# time's figure also covers the renderer processes the program waited for.
print(f"  {sys.argv[4]}: listing {s['inspectMs']/1000:.1f} s + job {s['wallMs']/1000:.1f} s, "
      f"whole run {float(sys.argv[2]):.1f} s, ok {s['ok']} of {s['files']}, program's peak RSS "
      f"{s['peakRssBytes']/1e6:.0f} MB (with its renderers {int(sys.argv[3])*1024/1e6:.0f} MB), "
      f"load {sys.argv[5]}")
PY
}

if [ "$what" = webp ] || [ "$what" = all ]; then
  echo "WebP 80, 40 photos, 8 workers ($runs runs, binaries alternated):"
  for ((r = 0; r < runs; ++r)); do
    for b in "${binaries[@]}"; do summary "$b" "$(options webp 80 8)" "$set_dir"; done
  done
  echo "WebP 80, one 5640x3172 photo (72 MB decoded), 1 worker:"
  for f in Elephants_5640x3172.jpg elephants-5640-r90.jpg; do
    for b in "${binaries[@]}"; do summary "$b" "$(options webp 80 1)" "$set_dir/$f"; done
  done
fi

if [ "$what" = camera ] || [ "$what" = all ]; then
  camera_dir="$data/camera"
  [ -f "$camera_dir/READY" ] || { "$here/make_camera_set.sh" "$camera_dir" && touch "$camera_dir/READY"; }
  echo "WebP 80, 40 camera-sized photos, 8 workers ($runs runs, binaries alternated):"
  for ((r = 0; r < runs; ++r)); do
    for b in "${binaries[@]}"; do summary "$b" "$(options webp 80 8)" "$camera_dir"; done
  done
fi

if [ "$what" = small ] || [ "$what" = all ]; then
  small_dir="$data/small"
  if [ ! -f "$small_dir/READY" ]; then
    rm -rf "$small_dir"
    mkdir -p "$small_dir"
    jpegs=("$set_dir"/*.jpg)
    for ((i = 0; i < 1200; ++i)); do
      name="$small_dir/photo-$(printf %04d "$i").png"
      if ((i < 24)); then
        djpeg -scale 1/4 "${jpegs[i % ${#jpegs[@]}]}" | pamscale -xyfill 640 480 | pnmtopng >"$name"
      else
        ln "$small_dir/photo-$(printf %04d $((i % 24))).png" "$name"
      fi
    done
    touch "$small_dir/READY"
  fi
  echo "JPEG, 1,200 small photos, 8 workers ($runs runs, binaries alternated):"
  for ((r = 0; r < runs; ++r)); do
    for b in "${binaries[@]}"; do summary "$b" "$(options jpeg 80 8)" "$small_dir"; done
  done
fi

if [ "$what" = jpeg ] || [ "$what" = all ]; then
  ppm="$data/ppm"
  mkdir -p "$ppm"
  pngs=("$set_dir"/*.png)
  for f in "${pngs[@]}"; do
    name="$(basename "${f%.png}")"
    [ -s "$ppm/$name.ppm" ] || pngtopnm -mix -background white "$f" >"$ppm/$name.ppm"
  done
  echo "PNG to JPEG 78, ${#pngs[@]} PNG photos, 1 worker, CPU time (best of $runs):"
  best_plain=""
  declare -A best
  for ((r = 0; r < runs; ++r)); do
    for b in "${binaries[@]}"; do
      rm -rf "$work/out"
      /usr/bin/time -f '%U %S' -o "$work/time" "$b" --options "$(options jpeg 78 1)" "${pngs[@]}" >/dev/null
      t=$(awk '{print $1 + $2}' "$work/time")
      if [ -z "${best[$b]:-}" ] || awk "BEGIN{exit !($t < ${best[$b]})}"; then best[$b]=$t; fi
    done
    /usr/bin/time -f '%U %S' -o "$work/time" bash -c '
      for f in "$@"; do cjpeg -quality 78 -progressive -optimize "$f" >/dev/null; done' _ "$ppm"/*.ppm
    t=$(awk '{print $1 + $2}' "$work/time")
    if [ -z "$best_plain" ] || awk "BEGIN{exit !($t < $best_plain)}"; then best_plain=$t; fi
  done
  for b in "${binaries[@]}"; do
    awk -v o="${best[$b]}" -v p="$best_plain" -v b="$b" \
      'BEGIN{printf "  %s: %.2f s, cjpeg %.2f s, ratio %.2f\n", b, o, p, o / p}'
  done
fi

if [ "$what" = svg ] || [ "$what" = all ]; then
  svg_dir="$data/svg"
  if [ ! -f "$svg_dir/READY" ]; then
    mkdir -p "$svg_dir/costly" "$svg_dir/largest"
    python3 - "$svg_dir" <<'PY'
import os, struct, sys, zlib
out = sys.argv[1]
def write(name, text):
    with open(os.path.join(out, name), "w") as f: f.write(text)
# 2,000 descendant rules over 2,000 rectangles in 200 nested groups.
rules = "".join(".c%d g g rect { fill: #%06x; stroke: none }\n" % (i, i * 2654435 % 0xFFFFFF) for i in range(2000))
body, depth = [], 200
for d in range(depth):
    body.append('<g class="d%d">' % d)
    body.extend('<rect x="1" y="1" width="1" height="1"/>' for _ in range(2000 // depth))
body.append("</g>" * depth)
write("costly/style-sheet.svg", '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><style>'
      + rules + "</style>" + "".join(body) + "</svg>")
write("costly/empty-groups.svg", '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">'
      + "<g/>" * 900000 + "</svg>")
write("largest/largest.svg", '<svg xmlns="http://www.w3.org/2000/svg" width="16383" height="16383">'
      '<rect width="100%" height="100%" fill="#3a6"/><circle cx="8192" cy="8192" r="6000" fill="#a36"/></svg>')
# The control: a 1600 x 1200 photo-like PNG.
w, h, state, rows = 1600, 1200, 777, bytearray()
for y in range(h):
    rows.append(0)
    for x in range(w):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        n = (state >> 29) - 4
        rows += bytes((max(0, min(255, x * 255 // w + n)), max(0, min(255, y * 255 // h + n)), ((x ^ y) & 0xFF) // 2 + 64))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(os.path.join(out, "costly/control.png"), "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))
PY
    touch "$svg_dir/READY"
  fi
  echo "Two costly SVGs and a control photo to WebP 80, 8 workers ($runs runs, binaries alternated):"
  for ((r = 0; r < runs; ++r)); do
    for b in "${binaries[@]}"; do listing "$b" "$(options webp 80 8)" "$svg_dir/costly"; done
  done
  echo "The largest legal SVG, 16383 x 16383, to JPEG 80:"
  for b in "${binaries[@]}"; do listing "$b" "$(options jpeg 80 8)" "$svg_dir/largest"; done
fi

if [ "$what" = icons ] || [ "$what" = all ]; then
  icon_dir="$data/icons"
  if [ ! -f "$icon_dir/READY" ]; then
    mkdir -p "$icon_dir"
    python3 - "$icon_dir" <<'PY'
import os, random, sys
random.seed(7)
for i in range(2000):
    with open(os.path.join(sys.argv[1], "icon-%04d.svg" % i), "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">'
                '<circle cx="12" cy="12" r="%d" fill="#%06x"/><line x1="%d" y1="4" x2="20" y2="%d" '
                'stroke="#222" stroke-width="2"/></svg>' % (random.randint(4, 10),
                random.randint(0, 0xFFFFFF), random.randint(2, 8), random.randint(12, 20)))
PY
    touch "$icon_dir/READY"
  fi
  echo "2,000 SVG icons to PNG, 8 workers ($runs runs, binaries alternated), then rsvg-convert per file:"
  for ((r = 0; r < runs; ++r)); do
    for b in "${binaries[@]}"; do listing "$b" "$(options png 80 8)" "$icon_dir"; done
  done
  mkdir -p "$work/rsvg"
  /usr/bin/time -f '%e' -o "$work/time" bash -c '
    for f in "$1"/*.svg; do rsvg-convert -o "$2/$(basename "$f" .svg).png" "$f"; done' _ "$icon_dir" "$work/rsvg"
  echo "  rsvg-convert once per file: $(cat "$work/time") s, load $(cut -d' ' -f1-3 /proc/loadavg)"
fi

if [ "$what" = renderers ] || [ "$what" = all ]; then
  renderer_dir="$data/renderers"
  if [ ! -f "$renderer_dir/READY" ]; then
    mkdir -p "$renderer_dir/patterns" "$renderer_dir/groups"
    python3 - "$renderer_dir" <<'PY'
import os, sys
out = sys.argv[1]
tile = ('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><pattern id="p" width="20000" '
        'height="20000" patternUnits="userSpaceOnUse"><rect width="20000" height="20000" fill="#c30"/>'
        '</pattern><rect width="10" height="10" fill="url(#p)"/></svg>')
groups = '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">' + "<g/>" * 900000 + "</svg>"
for i in range(4):
    with open(os.path.join(out, "patterns", "pattern-%d.svg" % i), "w") as f: f.write(tile)
for i in range(8):
    with open(os.path.join(out, "groups", "groups-%d.svg" % i), "w") as f: f.write(groups)
PY
    touch "$renderer_dir/READY"
  fi
  tree() {  # LABEL BINARY OPTIONS PATH
    local label=$1 binary=$2 opts=$3 path=$4
    rm -rf "$work/out"
    python3 "$here/tree_peak.py" "$work/peak" "$binary" --options "$opts" "$path" >"$work/lines"
    python3 - "$work/lines" "$(cat "$work/peak")" "$label" "$binary" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
s = lines[-1]["summary"]
messages = sorted({l.get("error") or l.get("message") for l in lines[:-1]})
print(f"  {sys.argv[4]}: {sys.argv[3]}: process tree's peak {int(sys.argv[2]) / 1e6:.0f} MB, "
      f"listing {s['inspectMs'] / 1000:.1f} s + job {s['wallMs'] / 1000:.1f} s, load {sys.argv[5]}; "
      f"{messages}")
PY
  }
  echo "The process tree's memory ($runs runs, binaries alternated):"
  for ((r = 0; r < runs; ++r)); do
    for b in "${binaries[@]}"; do
      tree "four pattern tiles, 4 workers" "$b" "$(options png 80 4)" "$renderer_dir/patterns"
      tree "eight documents of empty groups listed" "$b" "$(options png 80 8)" "$renderer_dir/groups"
    done
  done
fi
