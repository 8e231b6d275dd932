#!/usr/bin/env bash
# Unpacking a 200 MB toolchain tar.xz: ours against `tar -xJf`, same archive,
# the two sides run alternately on one CPU; the median of per-pair time
# ratios with their spread (goal: at most 1.1x tar's time). The archive and what is
# unpacked live in a temp folder removed at the end.
# Usage: bench/toolchain_extract_vs_tar.sh [release build dir]
set -euo pipefail
build="${1:-build/release}"
bin="$build/bench/bench_toolchain_extract"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release; cmake --build --preset release --target bench_toolchain_extract)" >&2; exit 1; }

cpu="${BENCH_CPU:-2}"  # both sides run on this CPU (pair_ratios.py pins them)
echo "pinned to CPU $cpu"
export BENCH_CPU="$cpu"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

TMPDIR="$work" python3 "$(dirname "$0")/pair_ratios.py" "$bin" "tar.xz, ours / tar -xJf" BM_VelquorExtractTarXz BM_TarXJf "<=" 1.10
