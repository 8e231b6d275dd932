#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset: clang with ASan and UBSan)
# and runs each for a bounded time on a copy of its seed corpus in
# tests/fuzz/<target>/, so a run never changes the checkout. A crash, a
# sanitizer report or a broken property fails the run; the input that did it
# is kept in build/fuzz/findings/. Arguments name targets (default: all).
#   FUZZ_SECONDS  time per target (30)
#   FUZZ_JOBS     targets run side by side (up to 4, at most the cores)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build test
source scripts/ccache_env.sh

seconds="${FUZZ_SECONDS:-30}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(json_round_trip attempt_record lab_path archive_extract)
fi
jobs="${FUZZ_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}"

start=$(date +%s)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
echo "fuzz.sh: build took $(( $(date +%s) - start )) s"

# The archive target makes and removes a folder per input: a memory file
# system keeps that fast.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work=$(mktemp -d -p /dev/shm velquor-fuzz-XXXXXX)
else
  work=$(mktemp -d -t velquor-fuzz-XXXXXX)
fi
trap 'rm -rf "$work"' EXIT
findings="$PWD/build/fuzz/findings"
mkdir -p "$findings"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_target() {
  local t=$1
  mkdir -p "$work/$t/corpus" "$work/$t/tmp"
  cp tests/fuzz/"$t"/* "$work/$t/corpus/"
  TMPDIR="$work/$t/tmp" "build/fuzz/fuzz/fuzz_$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/$t-" "$work/$t/corpus" >"$work/$t.log" 2>&1
}

status=0
pids=()
names=()
report() {
  local i=$1 rc=0
  wait "${pids[$i]}" || rc=$?
  local t=${names[$i]}
  if [ $rc -eq 0 ]; then
    echo "fuzz.sh: $t: $(grep -E '^Done [0-9]+ runs' "$work/$t.log" || echo done)"
  else
    status=1
    echo "fuzz.sh: $t FAILED (exit $rc); the input is in $findings/"
    tail -n 60 "$work/$t.log"
  fi
}
for t in "${targets[@]}"; do
  if [ ! -d "tests/fuzz/$t" ]; then
    echo "fuzz.sh: no target $t" >&2
    exit 2
  fi
  run_target "$t" &
  pids+=($!)
  names+=("$t")
  if [ ${#pids[@]} -ge "$jobs" ]; then
    report 0
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
while [ ${#pids[@]} -gt 0 ]; do
  report 0
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
done
echo "fuzz.sh: fuzzing took $(( $(date +%s) - start )) s in all"
exit $status
