#!/usr/bin/env bash
# Installs what is missing, builds the dev configuration and runs every test.
# Arguments go to ctest, e.g. `scripts/test.sh -L unit` for the fast set
# (labels: unit, integration, window, slow, lint).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

# The compiler cache is keyed on paths relative to the checkout, so a clean
# clone in another folder reuses what the working tree compiled.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
# This build's own hits and misses (the cache's totals cover every build).
mkdir -p build
export CCACHE_STATSLOG="$PWD/build/ccache-stats.log"
rm -f "$CCACHE_STATSLOG"

start=$(date +%s)
cmake --preset dev
cmake --build --preset dev
built=$(date +%s)
echo "test.sh: configure and build took $((built - start)) s"
if command -v ccache >/dev/null && [ -f "$CCACHE_STATSLOG" ]; then
  ccache --show-log-stats 2>/dev/null | grep -Ei 'hits|misses' || true
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
ctest --test-dir build/dev --output-on-failure -j "$(nproc)" "$@" || status=$?
echo "test.sh: tests took $(( $(date +%s) - built )) s"
exit $status
