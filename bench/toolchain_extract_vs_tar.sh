#!/usr/bin/env bash
# Unpacking a 200 MB toolchain tar.xz: ours against `tar -xJf`, same archive,
# same run, the repetitions of both interleaved; the median of per-pair time
# ratios with their spread (goal: at most 1.1x tar's time). The archive and what is
# unpacked live in a temp folder removed at the end.
# Usage: bench/toolchain_extract_vs_tar.sh [release build dir]
set -euo pipefail
build="${1:-build/release}"
bin="$build/bench/bench_toolchain_extract"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release; cmake --build --preset release --target bench_toolchain_extract)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

TMPDIR="$work" "$bin" --benchmark_enable_random_interleaving=true --benchmark_format=console --benchmark_out="$work/result.json" --benchmark_out_format=json
python3 "$(dirname "$0")/pair_ratios.py" "$work/result.json" "tar.xz, ours / tar -xJf" BM_VelquorExtractTarXz BM_TarXJf "<=" 1.10
