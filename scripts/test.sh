#!/usr/bin/env bash
# Installs what is missing, builds the dev configuration (or, with --release,
# the release one) and runs its tests. See usage below; a wrong option, or a
# selection that finds no test, fails.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'USAGE'
usage: scripts/test.sh [--release] [ctest options]
Builds build/dev (Debug, ASan/UBSan) and runs its tests with ctest; with no
option, every test.
  --release              build/release-tests instead: the release build's
                         flags and options (what scripts/run.sh builds),
                         without the benchmarks; the suites that need a test
                         build's options (--test-clock, peer) are not there
The other options go to ctest:
  -L LABEL / -LE LABEL   tests with / without a label (unit, integration,
                         window, slow, lint, peer)
  -R REGEX / -E REGEX    tests whose name matches / does not match
  -j N                   tests side by side (default: the number of cores)
  -N                     list the chosen tests without running them
  -V, -VV                verbose output
  --rerun-failed, --repeat until-fail:N, --stop-on-failure, --timeout S
  -- ARGS...             hand the rest to ctest unchecked
  -h, --help             this text
USAGE
}

# ctest ignores options it does not know; a typo must not run everything.
args=("$@")
ctest_args=()
preset=dev
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    -h|--help) usage; exit 0 ;;
    --release) preset=release-tests ;;
    --) ctest_args+=("${args[@]:i+1}"); break ;;
    -L|-LE|-R|-E|-j|--repeat|--timeout)
      if ((i + 1 >= ${#args[@]})); then
        echo "test.sh: ${args[i]} needs a value" >&2; usage >&2; exit 2
      fi
      ctest_args+=("${args[i]}" "${args[i+1]}")
      i=$((i + 1)) ;;
    -N|-V|-VV|--rerun-failed|--stop-on-failure) ctest_args+=("${args[i]}") ;;
    *) echo "test.sh: unknown option: ${args[i]}" >&2; usage >&2; exit 2 ;;
  esac
done

bash scripts/deps.sh run build test
source scripts/ccache_env.sh
# This build's own hits and misses (the cache's totals cover every build).
mkdir -p build
export CCACHE_STATSLOG="$PWD/build/ccache-stats-$preset.log"
rm -f "$CCACHE_STATSLOG"

start=$(date +%s)
cmake --preset "$preset"
cmake --build --preset "$preset"
built=$(date +%s)
echo "test.sh: $preset: configure and build took $((built - start)) s"
if command -v ccache >/dev/null && [ -f "$CCACHE_STATSLOG" ]; then
  ccache --show-log-stats 2>/dev/null | grep -Ei 'hits|misses' || true
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
ctest --test-dir "build/$preset" --output-on-failure --no-tests=error -j "$(nproc)" "${ctest_args[@]}" || status=$?
echo "test.sh: $preset: tests took $(( $(date +%s) - built )) s"
exit $status
