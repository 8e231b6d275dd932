#!/usr/bin/env bash
# Lab file serving (a cached 50 MiB file, and 2000 files of 4 KiB) against
# `cat` reading the same plaintext, in one run: requests per second and MB/s.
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
# Per repetition (interleaved), the time of one 50 MiB answer over one cat of it.
times = {}
for r in runs:
    if r.get("run_type") == "iteration" and r["run_name"].split("/")[0] in ("BM_ServeLargeFile", "BM_CatLargeFile"):
        times.setdefault(r["run_name"].split("/")[0], {})[r.get("repetition_index", 0)] = r["real_time"]
serve, cat = times["BM_ServeLargeFile"], times["BM_CatLargeFile"]
ratios = sorted(serve[i] / cat[i] for i in serve if i in cat)
print(f"one 50 MiB file: serve {sorted(serve.values())[len(serve) // 2]:.1f} ms, cat {sorted(cat.values())[len(cat) // 2]:.1f} ms, "
      f"ratio {ratios[len(ratios) // 2]:.2f} (median of {len(ratios)} pairs; target <= 3)")
PY
