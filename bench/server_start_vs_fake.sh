#!/usr/bin/env bash
# A model-server start from ensure_server_ready to ready against the fake
# model server's own time to its first healthy answer (target: the app adds
# less than 50 ms), with the shipped 400 ms between health polls and with
# polls every millisecond as the fake's own measure does. Medians of five
# runs of ten starts each, the runs interleaved.
# Usage: bench/server_start_vs_fake.sh [release build dir]
set -euo pipefail
build="${1:-build/release}"
bin="$build/bench/bench_server_start"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release; cmake --build --preset release --target bench_server_start)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

HOME="$work" TMPDIR="$work" "$bin" --benchmark_enable_random_interleaving=true --benchmark_format=console \
  --benchmark_out="$work/result.json" --benchmark_out_format=json
python3 - "$work/result.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {r["run_name"].split("/")[0]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
fake = median["BM_FakeOwnHealthTime"]
shipped, fine = median["BM_EnsureToReady"], median["BM_EnsureToReadyFinePolls"]
print(f"fake's own health time     {fake:8.1f} ms")
print(f"ensure to ready, 400 ms    {shipped:8.1f} ms   (+{shipped - fake:.1f} ms)")
print(f"ensure to ready, 1 ms      {fine:8.1f} ms   (+{fine - fake:.1f} ms, target < 50)")
PY
