#!/usr/bin/env bash
# Lab file serving (a cached 50 MiB file, and 2000 files of 4 KiB) against
# reading the same plaintext, in one run, the repetitions interleaved: the
# large file against `cat`, the small files against a plain read loop.
# Files per second and MB/s, then medians of per-pair time ratios with their
# spread. Goal: the 50 MiB file in at most 2x cat's time.
# Usage: bench/lab_serve_vs_cat.sh [release build dir]
set -euo pipefail
build="${1:-build/release}"
bin="$build/bench/bench_lab_serve"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release; cmake --build --preset release --target bench_lab_serve)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

TMPDIR="$work" "$bin" --benchmark_enable_random_interleaving=true --benchmark_format=console --benchmark_out="$work/result.json" --benchmark_out_format=json
python3 - "$work/result.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
print(f"{'median of 5':<34}{'files/s':>14}{'MB/s':>10}")
for r in runs:
    if r.get("aggregate_name") != "median":
        continue
    name = r["run_name"].replace("/min_time:1.000/repeats:5/real_time", "")
    print(f"{name:<34}{r['items_per_second']:>14.0f}{r['bytes_per_second'] / 1e6:>10.0f}")
PY
here="$(dirname "$0")"
python3 "$here/pair_ratios.py" "$work/result.json" "one 50 MiB file, serve / cat" BM_ServeLargeFile BM_CatLargeFile "<=" 2.0
python3 "$here/pair_ratios.py" "$work/result.json" "2000 files of 4 KiB, serve / read loop" BM_ServeSmallFiles BM_ReadLoopSmallFiles - 0
