#!/usr/bin/env bash
# The batch run's output capture against `cat > /dev/null` (200 MB, the same
# writer on both sides), and a trivial C program through the C runner against
# running it directly. Both run as alternating pairs in one process; the
# figures are medians over the pairs (the ratio is taken within each pair).
# Usage: bench/code_run_vs_cat.sh [release build dir]
set -euo pipefail
build="${1:-build/release}"
bin="$build/bench/bench_code_run"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release; cmake --build --preset release --target bench_code_run)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

TMPDIR="$work" "$bin" --benchmark_format=console --benchmark_out="$work/result.json" --benchmark_out_format=json
python3 - "$work/result.json" <<'PY'
import json, sys
runs = {r["run_name"].split("/")[0]: r for r in json.load(open(sys.argv[1]))["benchmarks"]}
cap = runs["BM_CaptureVsCat200MB"]
print(f"capture   {cap['capture_MBps']:8.0f} MB/s")
print(f"cat       {cap['cat_MBps']:8.0f} MB/s")
print(f"ratio     {cap['ratio']:8.2f} (median of {cap['pairs']:.0f} pairs; target >= 0.8)")
print(f"app CPU   {cap['app_cpu_ms']:8.0f} ms per 200 MB captured")
run = runs["BM_CRunnerVsDirectTrivial"]
print(f"C runner  {run['runner_ms']:8.2f} ms per run")
print(f"direct    {run['direct_ms']:8.2f} ms per run")
print(f"posix_spawn {run['posix_spawn_ms']:6.2f} ms per run (the same binary started by the C library)")
print(f"  first output {run['posix_spawn_first_output_ms']:5.2f} ms (its first read; the runner's output comes at its end)")
print(f"overhead  {run['overhead_ms']:8.2f} ms (runner - direct, median of {run['pairs']:.0f} rounds)")
print(f"runner / posix_spawn {run['vs_posix_spawn']:5.2f}x (median of per-round ratios, "
      f"p10 {run['vs_posix_spawn_p10']:.2f} p90 {run['vs_posix_spawn_p90']:.2f}; goal <= 1.3)")
print(f"runner / posix_spawn's first output {run['vs_posix_spawn_first_output']:5.2f}x (median of per-round ratios)")
print(f"kept first output {run['kept_first_output_ms']:5.2f} ms (started as learners' programs are, under a keeper)")
print(f"kept / posix_spawn's first output {run['kept_vs_posix_spawn_first_output']:5.2f}x (median of per-round ratios; "
      f"goal <= 1.5)")
print(f"static build first output {run['static_first_output_ms']:5.2f} ms (the cheapest exec: the least a keeper's own start adds)")
print(f"two-exec floor {run['two_exec_floor']:5.2f}x (posix_spawn's first output plus the static build's, over posix_spawn's)")
PY
