#!/usr/bin/env bash
# Builds the program (optimised) and opens its window; arguments (image files and folders to
# add) go to the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/deps.sh
# The build installs the front end's packages when they are missing, builds the front end and
# embeds it in the program.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"
exec build/release/kelvanto "$@"
