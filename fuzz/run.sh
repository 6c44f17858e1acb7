#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer + ASan + UBSan) and runs each one for a fixed time
# on top of its seed corpus, after replaying the kept regression inputs.
#
#   fuzz/run.sh [SECONDS] [TARGET...]      (default 30 seconds, every target)
#
# Environment:
#   KEL_FUZZ_BUILD  build folder (default build/fuzz)
#   KEL_FUZZ_JOBS   targets run at the same time (default: half the processors, 1 to 4)
#   KEL_FUZZ_RSS_MB memory limit of one target in MiB (default 3072)
# A target's growing corpus stays in $KEL_FUZZ_BUILD/corpus/<target>; a finding is written to
# $KEL_FUZZ_BUILD/artifacts/<target>/ and fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

seconds="${1:-30}"
shift || true
build="${KEL_FUZZ_BUILD:-build/fuzz}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
procs="$(nproc)"
jobs="${KEL_FUZZ_JOBS:-$(( procs / 2 ))}"
(( jobs < 1 )) && jobs=1
(( jobs > 4 )) && jobs=4
rss_mb="${KEL_FUZZ_RSS_MB:-3072}"

# Optimised with line tables only (quicker to build than full debug information); assertions
# stay on.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only" \
  -DKEL_FUZZ=ON -DKEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j "$procs"

rm -rf "$build/seeds"
ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/kel_fuzz_seeds" "$build/seeds"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for bin in "$build"/fuzz/*_fuzzer; do targets+=("$(basename "$bin" _fuzzer)"); done
fi

dict_for() {
  case "$1" in
    settings | command_args | update_reply) echo "$root/fuzz/dict/json.dict" ;;
    svg) echo "$root/fuzz/dict/svg.dict" ;;
    strict_url) echo "$root/fuzz/dict/url.dict" ;;
    *) echo "$root/fuzz/dict/images.dict" ;;
  esac
}

# One target: replay its regression inputs, then fuzz. Output goes to its log.
run_one() {
  local name="$1" bin="$build/fuzz/$1_fuzzer" log="$build/logs/$1.log"
  local corpus="$build/corpus/$1" artifacts="$build/artifacts/$1/"
  mkdir -p "$corpus" "$artifacts" "$build/seeds/$1"
  : >"$log"
  local common=(-rss_limit_mb="$rss_mb" -timeout=60 -artifact_prefix="$artifacts")
  local kept=("$root/fuzz/regressions/$1"/*)
  if [ -e "${kept[0]}" ]; then
    if ! "$bin" "${common[@]}" "${kept[@]}" >>"$log" 2>&1; then
      echo "FAIL $name (a kept regression input fails again; see $log)"
      return 1
    fi
  fi
  if ! "$bin" "${common[@]}" -dict="$(dict_for "$name")" -max_total_time="$seconds" \
      -print_final_stats=1 "$corpus" "$build/seeds/$1" >>"$log" 2>&1; then
    echo "FAIL $name (finding in $artifacts; see $log)"
    return 1
  fi
  local execs cov corpus_size
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)"
  corpus_size="$(ls "$corpus" | wc -l)"
  printf 'ok   %-16s %4ss  execs %-10s cov %-6s corpus %s\n' "$name" "$seconds" "$execs" "$cov" \
    "$corpus_size"
}
export -f run_one dict_for
export build seconds rss_mb root

mkdir -p "$build/logs"
# The targets write their input to a file for every run; memory-backed files keep that cheap.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
echo "Fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
