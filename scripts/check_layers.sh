#!/usr/bin/env bash
# Fails when a source file includes a layer it may not use. Layers, lowest first:
#   base <- codec <- engine <- app <- platform
# base uses nothing of ours; codec uses base; engine uses codec and base; app uses engine, codec and
# base; platform uses app and base. The programs in src/ itself (main.cpp and the like) wire the
# layers together and may include any of them. Every quoted include names its layer folder
# ("codec/format.hpp"), so a relative path cannot slip past.
#
# Usage: scripts/check_layers.sh [SOURCE_ROOT]   (default: src beside this script)
set -euo pipefail
src="${1:-$(cd "$(dirname "$0")/.." && pwd)/src}"

declare -A allowed=(
  [base]="base"
  [codec]="base codec"
  [engine]="base codec engine"
  [app]="base codec engine app"
  [platform]="base app platform"
)

failures=0
while IFS= read -r -d '' file; do
  relative="${file#"$src"/}"
  layer="${relative%%/*}"
  [ "$layer" = "$relative" ] && continue  # a program in src/ itself
  if [ -z "${allowed[$layer]+set}" ]; then
    echo "$file: the folder src/$layer is no layer"
    failures=$((failures + 1))
    continue
  fi
  while IFS=: read -r line included; do
    target="${included%%/*}"
    if [ "$target" = "$included" ] || [ -z "${allowed[$target]+set}" ]; then
      echo "$file:$line: \"$included\" names no layer folder"
      failures=$((failures + 1))
    elif [[ " ${allowed[$layer]} " != *" $target "* ]]; then
      echo "$file:$line: $layer may not include \"$included\" (it may use: ${allowed[$layer]})"
      failures=$((failures + 1))
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0)

if [ "$failures" -gt 0 ]; then
  echo "layering: $failures include(s) point where their layer may not look"
  exit 1
fi
echo "layering: every include points down or sideways"
