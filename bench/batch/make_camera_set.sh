#!/usr/bin/env bash
# Builds a second 40-photo batch set at camera sizes (mean 8.4 megapixels, largest 20.4) from the
# same installed pictures as make_set.sh: each is scaled with Lanczos filtering and cut to a
# camera's frame, some turned to portrait; 30 JPEG (quality 90) and 10 PNG inputs.
#   bench/batch/make_camera_set.sh [SET_DIR]     (default /work/bench-data/camera; outside the repo)
# Needs mate-backgrounds, libjpeg-turbo-progs and netpbm.
set -euo pipefail
set_dir="${1:-/work/bench-data/camera}"
nature=/usr/share/backgrounds/mate/nature
abstract=/usr/share/backgrounds/mate/abstract
for tool in djpeg cjpeg pamscale pamcut pamflip pnmtopng; do
  command -v "$tool" >/dev/null ||
    { echo "make_camera_set.sh: $tool missing (apt-get install libjpeg-turbo-progs netpbm)" >&2; exit 1; }
done
[ -d "$nature" ] || { echo "make_camera_set.sh: $nature missing (apt-get install mate-backgrounds)" >&2; exit 1; }

next="$set_dir.next"
rm -rf "$next"
mkdir -p "$next"

sources=("$nature"/*.jpg "$abstract"/Elephants.jpg "$abstract"/Elephants_3840x2160.jpg
         "$abstract"/Elephants_5640x3172.jpg)

# WIDTH HEIGHT FORMAT COUNT: landscape frames; every third photo is turned to portrait.
frames=(
  5536 3688 jpg 1   5536 3688 png 1
  4896 3264 jpg 3   4896 3264 png 1
  4000 3000 jpg 5   4000 3000 png 2
  3264 2448 jpg 6   3264 2448 png 2
  3072 2048 jpg 2
  3000 2000 jpg 4   3000 2000 png 2
  2448 1632 jpg 6
  1920 1080 jpg 3   1920 1080 png 2
)
n=0
for ((i = 0; i < ${#frames[@]}; i += 4)); do
  width=${frames[i]} height=${frames[i + 1]} format=${frames[i + 2]} count=${frames[i + 3]}
  for ((c = 0; c < count; ++c)); do
    source=${sources[n % ${#sources[@]}]}
    name=$(printf 'photo_%02d_%sx%s' "$n" "$width" "$height")
    turn=cat
    if ((n % 3 == 2)); then turn="pamflip -r90"; fi
    pipeline() { djpeg "$source" | pamscale -filter=lanczos -xyfill "$width" "$height" |
      pamcut -width "$width" -height "$height" | $turn; }
    if [ "$format" = png ]; then
      pipeline | pnmtopng >"$next/$name.png"
    else
      pipeline | cjpeg -quality 90 -optimize >"$next/$name.jpg"
    fi
    n=$((n + 1))
  done
done

count=$(find "$next" -maxdepth 1 -type f | wc -l)
rm -rf "$set_dir"
mv "$next" "$set_dir"
echo "made $count photos in $set_dir"
