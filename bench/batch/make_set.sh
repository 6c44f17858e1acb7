#!/usr/bin/env bash
# Builds the 40-photo batch set from pictures installed on a Debian machine (MATE wallpapers,
# scikit-image samples): copies, downscaled, upscaled and rotated photos, JPEG and PNG inputs.
#   bench/batch/make_set.sh [SET_DIR]     (default /work/bench-data/batch; kept outside the repo)
# Needs libjpeg-turbo-progs (djpeg, cjpeg, jpegtran) and netpbm (pnmtopng, zlib's default level,
# as photos are usually stored).
set -euo pipefail
set_dir="${1:-/work/bench-data/batch}"
nature=/usr/share/backgrounds/mate/nature
abstract=/usr/share/backgrounds/mate/abstract
skimage=/usr/lib/python3/dist-packages/skimage/data
for tool in djpeg cjpeg jpegtran pnmtopng; do
  command -v "$tool" >/dev/null ||
    { echo "make_set.sh: $tool missing (apt-get install libjpeg-turbo-progs netpbm)" >&2; exit 1; }
done

# Built beside the set and swapped in whole, so a reader never sees half a set.
next="$set_dir.next"
rm -rf "$next"
mkdir -p "$next"
final_dir="$set_dir"
set_dir="$next"

# Copies: 12 nature photos, the three elephant sizes (5640x3172 is the largest decoded image,
# 72 MB), three scikit-image JPEGs and five PNG photos.
for f in "$nature"/*.jpg; do cp "$f" "$set_dir/$(basename "$f")"; done
for f in Elephants.jpg Elephants_3840x2160.jpg Elephants_5640x3172.jpg; do cp "$abstract/$f" "$set_dir/$f"; done
for f in hubble_deep_field.jpg retina.jpg rocket.jpg; do cp "$skimage/$f" "$set_dir/$f"; done
for f in astronaut.png coffee.png chelsea.png motorcycle_left.png motorcycle_right.png; do
  cp "$skimage/$f" "$set_dir/$f"
done

# PNG inputs made from photos, full size and downscaled (libjpeg's DCT scaling): NAME SOURCE SCALE
pngs=(
  aqua-full "$nature/Aqua.jpg" 1/1
  wood-full "$nature/Wood.jpg" 1/1
  elephants-3840 "$abstract/Elephants_3840x2160.jpg" 1/1
  ladybird-1280 "$nature/LadyBird.jpg" 1/2
  twowings-1280 "$nature/TwoWings.jpg" 1/2
  garden-1600 "$nature/Garden.jpg" 5/8
)
for ((i = 0; i < ${#pngs[@]}; i += 3)); do
  djpeg -scale "${pngs[i + 2]}" "${pngs[i + 1]}" | pnmtopng >"$set_dir/${pngs[i]}.png"
done
# A photo-sized graphic with transparency (flattened onto white for JPEG).
cp "$abstract/Arc-Colors-Transparent-Wallpaper.png" "$set_dir/arc-colors-transparent.png"

# Scaled JPEGs (libjpeg's DCT scaling): NAME SOURCE SCALE
scaled=(
  blinds-half "$nature/Blinds.jpg" 1/2
  raindrops-half "$nature/RainDrops.jpg" 1/2
  yellowflower-up "$nature/YellowFlower.jpg" 3/2
  storm-up "$nature/Storm.jpg" 3/2
  elephants-up "$abstract/Elephants.jpg" 2/1
  hubble-up "$skimage/hubble_deep_field.jpg" 2/1
)
for ((i = 0; i < ${#scaled[@]}; i += 3)); do
  djpeg -scale "${scaled[i + 2]}" "${scaled[i + 1]}" | cjpeg -quality 90 >"$set_dir/${scaled[i]}.jpg"
done

# Rotated JPEGs (lossless), one of them the largest photo.
rotated=(
  dune-r90 "$nature/Dune.jpg" 90
  greenmeadow-r270 "$nature/GreenMeadow.jpg" 270
  freshflower-r180 "$nature/FreshFlower.jpg" 180
  elephants-5640-r90 "$abstract/Elephants_5640x3172.jpg" 90
)
for ((i = 0; i < ${#rotated[@]}; i += 3)); do
  jpegtran -copy all -rotate "${rotated[i + 2]}" "${rotated[i + 1]}" >"$set_dir/${rotated[i]}.jpg"
done

count=$(find "$set_dir" -maxdepth 1 -type f | wc -l)
rm -rf "$final_dir"
mv "$set_dir" "$final_dir"
echo "made $count photos in $final_dir"
