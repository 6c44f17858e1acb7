#!/usr/bin/env bash
# End-to-end tests: starts the real program in a virtual X display with its own session bus and
# drives its window through WebKitWebDriver; the tests are node's own (node --test).
#
#   e2e/run.sh [--build-dir DIR] [--no-build] [--docs-screenshot] [--keep] [-- NODE_TEST_ARGS...]
#
# --build-dir   where `kelvanto` is, or is built (default: build/release, as scripts/run.sh)
# --no-build    use the program as it is in the build folder; fail when it is not there
# --docs-screenshot  copy the screenshot with real results to docs/screenshot.png
# --keep        keep the run's temporary folder (home, images, outputs, logs) for a look
# Screenshots go to <build dir>/e2e-screenshots/. KEL_E2E_TIMEOUT bounds the node run (seconds).
# KEL_E2E_PHOTOS names a folder of real photographs (JPEG or PNG) that take the place of the
# generated ones, so that the screenshot for docs/screenshot.png shows real pictures.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$root/build/release"
build=1
docs_screenshot=0
keep=0
node_args=()
while (($#)); do
  case "$1" in
    --build-dir) build_dir="$(realpath -m "$2")"; shift 2 ;;
    --build-dir=*) build_dir="$(realpath -m "${1#*=}")"; shift ;;
    --no-build) build=0; shift ;;
    --docs-screenshot) docs_screenshot=1; shift ;;
    --keep) keep=1; shift ;;
    --) shift; node_args=("$@"); break ;;
    -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "e2e: unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done

say() { printf 'e2e: %s\n' "$*" >&2; }

# --- what the run needs ---------------------------------------------------------------------
packages=(xvfb x11-utils x11-apps xdotool dbus-daemon fonts-noto-cjk fonts-noto-mono fonts-dejavu-core webkit2gtk-driver gcc libx11-dev libjpeg62-turbo-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  say "installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
for tool in node Xvfb xwininfo xprop xwd xdotool dbus-daemon WebKitWebDriver cc; do
  command -v "$tool" >/dev/null 2>&1 || { say "$tool is not installed"; exit 1; }
done

binary="$build_dir/kelvanto"
if ((build)); then
  if [ -f "$root/ui/package.json" ]; then
    (cd "$root/ui" && { [ -d node_modules ] && [ node_modules -nt package-lock.json ] || npm ci --no-audit --no-fund; })
  fi
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_TESTS=OFF
  fi
  cmake --build "$build_dir" --target kelvanto -j "$(nproc)"
fi
[ -x "$binary" ] || { say "no program at $binary (build it, or pass --build-dir)"; exit 1; }

minibrowser=""
for candidate in /usr/lib/*/webkit2gtk-4.1/MiniBrowser /usr/libexec/webkit2gtk-4.1/MiniBrowser; do
  if [ -x "$candidate" ]; then minibrowser="$candidate"; break; fi
done

# --- an isolated world: home, settings, display, bus ------------------------------------------
work="$(mktemp -d "${TMPDIR:-/tmp}/kelvanto-e2e.XXXXXX")"
screenshots="$build_dir/e2e-screenshots"
mkdir -p "$screenshots" "$work/home" "$work/config" "$work/data" "$work/cache" "$work/runtime" "$work/logs"
chmod 700 "$work/runtime"

pids=()
driver_pid=""
# The processes below `pid`, deepest first.
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    descendants "$child"
    echo "$child"
  done
}
end_process() {
  kill -TERM "$1" 2>/dev/null || return 0
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.2
  done
  kill -KILL "$1" 2>/dev/null || true
}
stop_all() {
  local status=$?
  trap - EXIT INT TERM
  local i pid
  # What the driver started and a failed test left running (the program, a browser).
  if [ -n "$driver_pid" ]; then
    for pid in $(descendants "$driver_pid"); do end_process "$pid"; done
  fi
  # Newest first: the driver before the bus before the display.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    end_process "${pids[i]}"
    wait "${pids[i]}" 2>/dev/null || true
  done
  if ((keep)) || ((status != 0)); then
    say "run folder kept: $work (logs in $work/logs)"
  else
    rm -rf "$work"
  fi
  exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export HOME="$work/home"
export XDG_CONFIG_HOME="$work/config"
export XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime"
unset XDG_DATA_DIRS WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export GDK_BACKEND=x11
export GSETTINGS_BACKEND=memory  # no dconf writes
export NO_AT_BRIDGE=1            # no accessibility bus
export LANG=C.UTF-8
export LANGUAGE=zh_CN
# No update request leaves the machine, also from a start on the default settings (which check at
# launch): it goes to a proxy on a closed local port and fails at once.
export https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 no_proxy=127.0.0.1,localhost
# GTK's own theme, Adwaita, named for the run as a desktop would name it: not through GTK_THEME,
# which would keep the program from switching GTK to the dark variant with its page.
export XDG_CONFIG_DIRS="$work/xdg"
mkdir -p "$XDG_CONFIG_DIRS/gtk-3.0"
printf '[Settings]\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=false\n' >"$XDG_CONFIG_DIRS/gtk-3.0/settings.ini"

# Waits up to 10 s for the last started helper (`what`) to write `file`; ends the run with its log
# when it stops or stays silent.
wait_for_file() {
  local file="$1" what="$2" log="$3"
  for _ in $(seq 100); do
    [ -s "$file" ] && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || { say "$what did not start:"; cat "$log" >&2; exit 1; }
    sleep 0.1
  done
  say "$what gave nothing within 10 s"
  exit 1
}

# The display: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$work/display" \
  >"$work/logs/xvfb.log" 2>&1 &
pids+=($!)
wait_for_file "$work/display" "Xvfb" "$work/logs/xvfb.log"
export DISPLAY=":$(head -n1 "$work/display")"

# The session bus, which the single-instance guard uses.
dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/runtime/bus" \
  --print-address=4 4>"$work/bus-address" >"$work/logs/dbus.log" 2>&1 &
pids+=($!)
wait_for_file "$work/bus-address" "the session bus" "$work/logs/dbus.log"
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus-address")"

# The driver, on a free local port.
port="$(node -e 'const s = require("net").createServer(); s.listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); });')"
WebKitWebDriver --port="$port" --host=127.0.0.1 >"$work/logs/webdriver.log" 2>&1 &
pids+=($!)
driver_pid=$!

# The pictures.
say "writing test images"
node "$root/e2e/lib/images.mjs" "$work/images" >/dev/null

# What tells when a change is on the screen (e2e/tools/pixel_watch.c).
cc -O2 -o "$work/pixel_watch" "$root/e2e/tools/pixel_watch.c" -lX11
# What writes a photo as a camera does (e2e/tools/camera_jpeg.c).
cc -O2 -o "$work/camera_jpeg" "$root/e2e/tools/camera_jpeg.c" -ljpeg -lm

export KEL_E2E_BINARY="$binary"
export KEL_E2E_WEBDRIVER="http://127.0.0.1:$port"
export KEL_E2E_WEBDRIVER_PID="$driver_pid"
export KEL_E2E_WORK="$work"
export KEL_E2E_IMAGES="$work/images"
export KEL_E2E_SCREENSHOTS="$screenshots"
export KEL_E2E_MINIBROWSER="$minibrowser"
export KEL_E2E_PIXEL_WATCH="$work/pixel_watch"
export KEL_E2E_CAMERA_JPEG="$work/camera_jpeg"

say "display $DISPLAY, driver $KEL_E2E_WEBDRIVER, program $binary"
started=$SECONDS
status=0
timeout --kill-after=10 "${KEL_E2E_TIMEOUT:-480}" \
  node --test --test-concurrency=1 --test-reporter=spec "${node_args[@]}" \
  "$root"/e2e/tests/*.test.mjs || status=$?
if ((status == 124)); then say "the run took longer than ${KEL_E2E_TIMEOUT:-480} s and was stopped"; fi
say "tests took $((SECONDS - started)) s; screenshots in $screenshots"

if ((status == 0 && docs_screenshot)); then
  cp "$screenshots/main-1320x860-light.png" "$root/docs/screenshot.png"
  say "copied main-1320x860-light.png to docs/screenshot.png"
fi
if ((status != 0)); then
  for log in "$work"/logs/*.log; do
    [ -s "$log" ] || continue
    say "--- last lines of $(basename "$log")"
    tail -n 40 "$log" >&2
  done
fi
exit "$status"
