#!/usr/bin/env bash
# The whole check, as CI runs it:
#   1. the layering: no include points at a layer its own may not use; the install step's
#      Node.js check;
#   2. the front end's tests;
#   3. the fuzz targets (clang, libFuzzer + ASan + UBSan): kept regression inputs, then a short
#      run of every target on top of its seed corpus;
#   4. the base, codec, engine and application tests under ThreadSanitizer;
#   5. the program built with AddressSanitizer + UndefinedBehaviorSanitizer: its real window end to
#      end, then every native test, last, so that the output ends with ctest's summary.
# Any failing stage fails the script.
#
# Environment: KEL_BUILD_ROOT (default build) holds the build folders; KEL_CI_FUZZ_SECONDS
# (default 30) is the time of each fuzz target; KEL_CI_SKIP_FUZZ=1 and KEL_CI_SKIP_TSAN=1 leave
# those stages out for a quick local run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/deps.sh

jobs="$(nproc)"
build_root="${KEL_BUILD_ROOT:-build}"
case "$build_root" in /*) ;; *) build_root="$root/$build_root" ;; esac
fuzz_seconds="${KEL_CI_FUZZ_SECONDS:-30}"
timings=()

stage_started=0
begin_stage() {
  stage_started=$SECONDS
  echo "=== $1"
}
end_stage() {
  timings+=("$(printf '%-28s %4ds' "$1" $((SECONDS - stage_started)))")
}

begin_stage "layering"
bash scripts/check_layers.sh
end_stage "layering"

begin_stage "install step"
bash scripts/node_check_test.sh
end_stage "install step"

begin_stage "front-end tests"
if [ -f ui/package.json ]; then
  (cd ui && { [ -d node_modules ] && [ node_modules -nt package-lock.json ] || npm ci --no-audit --no-fund; } && npm test)
fi
end_stage "front-end tests"

if [ "${KEL_CI_SKIP_FUZZ:-0}" != 1 ]; then
  begin_stage "fuzz targets (${fuzz_seconds}s each)"
  KEL_FUZZ_BUILD="$build_root/fuzz" KEL_FUZZ_JOBS="$((jobs < 4 ? jobs : 4))" \
    bash fuzz/run.sh "$fuzz_seconds"
  end_stage "fuzz build and run"
fi

if [ "${KEL_CI_SKIP_TSAN:-0}" != 1 ]; then
  begin_stage "ThreadSanitizer: base, codec, engine and application tests"
  cmake -S . -B "$build_root/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_TSAN=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
  cmake --build "$build_root/tsan" -j "$jobs" --target base_tests codec_tests engine_tests app_tests
  # Every test of the four programs: the job runner, naming, inspection, the async runtime, the
  # dispatcher and concurrent encodes are the threaded parts, and the rest costs little more.
  # GLib's slice allocator hands memory between threads under locks ThreadSanitizer cannot see;
  # plain malloc keeps those hand-overs visible.
  (cd "$build_root/tsan" &&
    G_SLICE=always-malloc \
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/support/tsan_suppressions.txt" \
    ctest --output-on-failure -j "$jobs" -R '^(base|codec|engine|app)_tests_')
  end_stage "ThreadSanitizer"
fi

begin_stage "AddressSanitizer + UndefinedBehaviorSanitizer: build"
cmake -S . -B "$build_root/test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_SANITIZE=ON
cmake --build "$build_root/test" -j "$jobs"
end_stage "ASan/UBSan build"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

begin_stage "end to end: the real window"
bash e2e/run.sh --build-dir "$build_root/test" --no-build
end_stage "end to end"

echo "=== stage times"
printf '%s\n' "${timings[@]}"
echo "=== AddressSanitizer + UndefinedBehaviorSanitizer: all native tests"
cd "$build_root/test"
exec ctest --output-on-failure -j "$jobs"
