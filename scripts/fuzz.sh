#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each one for a bounded time from its
# seed corpus, with a fixed seed.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#
# SECONDS_PER_TARGET defaults to 60; without TARGET names every target runs.
# FUZZ_SEED (default 1) is libFuzzer's seed, FUZZ_JOBS (default 6) the build's
# parallel jobs.
# The seeds in fuzz/corpus/<name>/ are only read: new inputs go to
# build-fuzz/corpus/<name>/. A crash, a leak, a sanitizer report or a failed
# check stops the run with a non-zero status; the input that caused it is in
# build-fuzz/artifacts/ and is replayed with
#   build-fuzz/<name>_fuzz build-fuzz/artifacts/<file>
# It becomes a regression test, and may be added to the seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
seed="${FUZZ_SEED:-1}"
build=build-fuzz

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${FUZZ_JOBS:-6}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$build"/*_fuzz; do
    [ -x "$exe" ] && targets+=("$(basename "$exe" _fuzz)")
  done
fi

mkdir -p "$build/artifacts"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for name in "${targets[@]}"; do
  work="$build/corpus/$name"
  mkdir -p "$work"
  echo "== $name: ${seconds} s, seed $seed"
  "$build/${name}_fuzz" -seed="$seed" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/${name}-" "$work" "fuzz/corpus/$name" 2>"$build/$name.log" || {
    tail -n 60 "$build/$name.log" >&2
    echo "$name: failure; the input is in $build/artifacts/" >&2
    exit 1
  }
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::new_units_added)' "$build/$name.log" || true
done
