#!/usr/bin/env bash
# Builds the PNG benchmark's image set from pictures installed on a Debian machine (MATE
# wallpapers, scikit-image samples, a few SVG drawings), as plain RGBA PNGs:
#   bench/png_compare/make_set.sh SET_DIR     (e.g. /work/bench-data/png; kept outside the repo)
# Needs kel_png_compare built (cmake --build BUILD_DIR --target kel_png_compare) and rsvg-convert.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../../build-bench}"
set_dir="$1"
tool="$build/bench/kel_png_compare"
mate=/usr/share/backgrounds/mate
skimage=/usr/lib/python3/dist-packages/skimage/data
mkdir -p "$set_dir/photo" "$set_dir/graphic"

# NAME SOURCE LONGEST-SIDE (0 keeps the size)
photos=(
  aqua "$mate/nature/Aqua.jpg" 0
  dune "$mate/nature/Dune.jpg" 0
  storm "$mate/nature/Storm.jpg" 0
  wood "$mate/nature/Wood.jpg" 0
  ladybird-1280 "$mate/nature/LadyBird.jpg" 1280
  twowings-1280 "$mate/nature/TwoWings.jpg" 1280
  greenmeadow-800 "$mate/nature/GreenMeadow.jpg" 800
  freshflower-800 "$mate/nature/FreshFlower.jpg" 800
  astronaut "$skimage/astronaut.png" 0
  coffee "$skimage/coffee.png" 0
  chelsea "$skimage/chelsea.png" 0
  motorcycle "$skimage/motorcycle_left.png" 0
)
graphics=(
  arc-colors "$mate/abstract/Arc-Colors-Transparent-Wallpaper.png" 0
  flow "$mate/abstract/Flow.png" 0
  gulp-1280 "$mate/abstract/Gulp.png" 1280
  silk "$mate/abstract/Silk.png" 0
  spring "$mate/abstract/Spring.png" 0
  waves-800 "$mate/abstract/Waves.png" 800
  float-into-mate "$mate/desktop/Float-into-MATE.png" 0
  stripes-dark "$mate/desktop/MATE-Stripes-Dark.png" 0
  stripes-light-1024 "$mate/desktop/MATE-Stripes-Light.png" 1024
  stripes "$mate/desktop/Stripes.png" 0
  mate-cold "$mate/desktop/Ubuntu-Mate-Cold-no-logo.png" 0
  mate-warm-1280 "$mate/desktop/Ubuntu-Mate-Warm-no-logo.png" 1280
  logo "$skimage/logo.png" 0
  text "$skimage/text.png" 0
  page "$skimage/page.png" 0
  phantom "$skimage/phantom.png" 0
)

make_list() {
  local group=$1
  shift
  while (($#)); do
    "$tool" shrink "$2" "$set_dir/$group/$1.png" "${3/#0/100000}"
    shift 3
  done
}
make_list photo "${photos[@]}"
make_list graphic "${graphics[@]}"

# Drawings with transparency, rendered as an icon and a diagram would be.
rsvg-convert -w 512 -h 512 /usr/share/icons/hicolor/scalable/apps/gvim.svg \
  -o "$set_dir/graphic/gvim-icon-512.png"
rsvg-convert -w 256 -h 256 /usr/share/icons/hicolor/scalable/apps/gvim.svg \
  -o "$set_dir/graphic/gvim-icon-256.png"
rsvg-convert -w 1000 /usr/share/matplotlib/mpl-data/images/matplotlib.svg \
  -o "$set_dir/graphic/matplotlib-logo.png"
rsvg-convert -w 1200 /usr/share/doc/postgresql-common/dependencies.svg \
  -o "$set_dir/graphic/diagram.png"
