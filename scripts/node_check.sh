# shellcheck shell=bash
# Whether the Node.js on the PATH can build the front end; sourced by deps.sh, so that both
# set-up commands stop with advice before any build starts.
#
# Vite 7 runs on Node.js ^20.19.0 || >=22.12.0 (its engines field); Debian 12's own nodejs is 18.x.

node_needed="Node.js 20.19 or later (22.12 or later on the 22 line)"
node_advice="Debian 12's own nodejs package is 18.x: install Node.js 20 or 22 (npm comes with it)
from NodeSource's Debian packages (https://github.com/nodesource/distributions) or the official
binaries (https://nodejs.org/en/download), then run this again."

# node_version_ok VERSION: true when VERSION ("v20.19.0" or "20.19.0") can run the build.
node_version_ok() {
  local version="${1#v}" major minor
  [[ "$version" =~ ^([0-9]+)\.([0-9]+)\. ]] || return 1
  major=$((10#${BASH_REMATCH[1]}))
  minor=$((10#${BASH_REMATCH[2]}))
  if ((major == 20)); then ((minor >= 19)); return; fi
  if ((major == 22)); then ((minor >= 12)); return; fi
  ((major >= 23))
}

# check_node: says what is missing and where to get it, and fails, unless node and npm are there
# and node is recent enough.
check_node() {
  local version
  if ! command -v node >/dev/null 2>&1; then
    printf 'Node.js is not installed. The front end'\''s build (Vite 7) needs %s.\n%s\n' "$node_needed" "$node_advice" >&2
    return 1
  fi
  version="$(node --version 2>/dev/null || true)"
  if ! node_version_ok "$version"; then
    printf 'Node.js %s is too old: the front end'\''s build (Vite 7) needs %s.\n%s\n' "${version:-(no version)}" "$node_needed" "$node_advice" >&2
    return 1
  fi
  if ! command -v npm >/dev/null 2>&1; then
    printf 'npm is not installed; it comes with Node.js %s.\n%s\n' "$node_needed" "$node_advice" >&2
    return 1
  fi
}
