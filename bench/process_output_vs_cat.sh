#!/usr/bin/env bash
# The interactive programs' output pump against `cat > /dev/null` (200 MB of
# lines, both timed from the start to the end of the writing pipeline, run alternately on one CPU; the median of per-pair time ratios with their
# spread), and
# the app's CPU time with 100 idle programs and 100 idle terminal sessions
# over 10 s.
# Usage: bench/process_output_vs_cat.sh [release build dir]
set -euo pipefail
build="${1:-build/release}"
bin="$build/bench/bench_process_output"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release; cmake --build --preset release --target bench_process_output)" >&2; exit 1; }

cpu="${BENCH_CPU:-2}"  # both sides run on this CPU (pair_ratios.py pins them)
echo "pinned to CPU $cpu"
export BENCH_CPU="$cpu"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

HOME="$work" TMPDIR="$work" taskset -c "$cpu" "$bin" --benchmark_format=console --benchmark_out="$work/result.json" --benchmark_out_format=json
python3 - "$work/result.json" <<'PY'
import json, sys
bench = json.load(open(sys.argv[1]))["benchmarks"]
runs = {r["run_name"].split("/")[0]: r for r in bench if r.get("aggregate_name") == "median"}
pump, cat = runs["BM_Pump200MB"], runs["BM_CatDevNull200MB"]
print(f"pump      {pump['bytes_per_second'] / 1e6:8.0f} MB/s")
print(f"cat       {cat['bytes_per_second'] / 1e6:8.0f} MB/s")
print(f"app CPU   {pump['self_cpu_ms']:8.0f} ms per 200 MB pumped")
idle = next(r for r in bench if r["name"].startswith("BM_IdleSessions10s"))
print(f"idle      {idle['app_cpu_percent_of_one_core']:8.3f} % of one core, 100 programs + 100 terminals (target < 1)")
PY
HOME="$work" TMPDIR="$work" python3 "$(dirname "$0")/pair_ratios.py" "$bin" "pump throughput against cat" BM_Pump200MB BM_CatDevNull200MB ">=" 0.8 rate
