#!/usr/bin/env bash
# The batch run's output capture against `cat > /dev/null` (200 MB), and a
# trivial C program through the C runner against running it directly. The
# repetitions run in a random order, so that a busy moment of the machine
# falls on both sides of a comparison.
# Usage: bench/code_run_vs_cat.sh [release build dir]
set -euo pipefail
build="${1:-build/release}"
bin="$build/bench/bench_code_run"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release; cmake --build --preset release --target bench_code_run)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

TMPDIR="$work" "$bin" --benchmark_enable_random_interleaving=true --benchmark_format=console --benchmark_out="$work/result.json" --benchmark_out_format=json
python3 - "$work/result.json" <<'PY'
import json, sys
runs = {r["run_name"].split("/")[0]: r for r in json.load(open(sys.argv[1]))["benchmarks"]
        if r.get("aggregate_name") == "median"}
cap, cat = runs["BM_Capture200MB"], runs["BM_CatDevNull200MB"]
print(f"capture   {cap['bytes_per_second'] / 1e6:8.0f} MB/s")
print(f"cat       {cat['bytes_per_second'] / 1e6:8.0f} MB/s")
print(f"ratio     {cap['bytes_per_second'] / cat['bytes_per_second']:8.2f} (target >= 0.8)")
print(f"app CPU   {cap['self_cpu_ms']:8.0f} ms per 200 MB captured")
run, direct = runs["BM_CRunnerTrivial"], runs["BM_DirectTrivial"]
print(f"C runner  {run['real_time']:8.2f} ms per run")
print(f"direct    {direct['real_time']:8.2f} ms per run")
print(f"overhead  {run['real_time'] - direct['real_time']:8.2f} ms")
PY
