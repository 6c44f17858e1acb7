#!/usr/bin/env bash
# Tests the install step's Node.js check against stand-in `node` and `npm` programs: which
# versions pass, what it says when one does not, and that deps.sh stops before installing
# anything.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/node_check.sh"

failures=0
fail() {
  echo "node_check_test: $*" >&2
  failures=$((failures + 1))
}

# Vite 7's engines field: ^20.19.0 || >=22.12.0.
while read -r version expected; do
  if node_version_ok "$version"; then got=yes; else got=no; fi
  [ "$got" = "$expected" ] || fail "node_version_ok $version gives $got, not $expected"
done <<'EOF'
v18.20.4 no
v18.99.0 no
v20.18.3 no
v20.19.0 yes
v20.20.2 yes
20.19.0 yes
v21.7.3 no
v22.11.0 no
v22.12.0 yes
v23.0.0 yes
v24.11.1 yes
v100.0.0 yes
v20 no
garbage no
EOF

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A folder holding the stand-ins asked for: "node=VERSION", "npm", or any other name, which
# notes its arguments in $work/called.
stand_ins() {
  local dir="$work/bin-$RANDOM$RANDOM" item
  mkdir -p "$dir"
  for item in "$@"; do
    case "$item" in
      node=*) printf '#!/bin/sh\necho %s\n' "${item#node=}" >"$dir/node" && chmod +x "$dir/node" ;;
      *) printf '#!/bin/sh\necho "%s $*" >>"%s/called"\n' "$item" "$work" >"$dir/$item" && chmod +x "$dir/$item" ;;
    esac
  done
  echo "$dir"
}

# check_node_says STATUS PATTERN... : runs check_node with only the stand-ins on the PATH.
check_node_says() {
  local path="$1" status=0 said
  shift
  said="$(PATH="$path" check_node 2>&1)" || status=$?
  for pattern in "$@"; do
    if [ "$pattern" = "(quiet)" ]; then
      if [ "$status" != 0 ] || [ -n "$said" ]; then fail "expected no complaint, got status $status: $said"; fi
    elif [ "$status" = 0 ] || ! grep -qF -- "$pattern" <<<"$said"; then
      fail "expected a failure saying \"$pattern\", got status $status: $said"
    fi
  done
}

where=("NodeSource" "https://github.com/nodesource/distributions" "https://nodejs.org/en/download" "Debian 12's own nodejs package is 18.x")
check_node_says "$(stand_ins node=v18.20.4 npm)" "Node.js v18.20.4 is too old" "needs Node.js 20.19 or later (22.12 or later on the 22 line)" "${where[@]}"
check_node_says "$(stand_ins node=v22.3.0 npm)" "Node.js v22.3.0 is too old" "${where[@]}"
check_node_says "$(stand_ins npm)" "Node.js is not installed" "Node.js 20.19 or later" "${where[@]}"
check_node_says "$(stand_ins node=v20.19.0)" "npm is not installed" "${where[@]}"
check_node_says "$(stand_ins node=v20.19.0 npm)" "(quiet)"
check_node_says "$(stand_ins node=v22.12.0 npm)" "(quiet)"

# deps.sh with Debian 12's node: it says so and installs nothing.
old="$(stand_ins node=v18.19.0 npm dpkg-query apt-get sudo)"
status=0
said="$(PATH="$old:/usr/bin:/bin" bash "$here/deps.sh" 2>&1)" || status=$?
[ "$status" != 0 ] || fail "deps.sh went on with Node.js v18.19.0"
grep -qF "Node.js v18.19.0 is too old" <<<"$said" || fail "deps.sh did not name the old version: $said"
[ ! -e "$work/called" ] || fail "deps.sh asked for packages before checking Node.js: $(head -n 3 "$work/called")"

if ((failures)); then
  echo "node_check_test: $failures failed" >&2
  exit 1
fi
echo "node_check_test: passed"
