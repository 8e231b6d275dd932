#!/usr/bin/env bash
# Unpacking a 200 MB toolchain tar.xz: ours against `tar -xJf`, same archive,
# same run (target: at most 1.1x tar's time). The archive and what is
# unpacked live in a temp folder removed at the end.
# Usage: bench/toolchain_extract_vs_tar.sh [release build dir]
set -euo pipefail
build="${1:-build/release}"
bin="$build/bench/bench_toolchain_extract"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release; cmake --build --preset release --target bench_toolchain_extract)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

TMPDIR="$work" "$bin" --benchmark_format=console --benchmark_out="$work/result.json" --benchmark_out_format=json
python3 - "$work/result.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {r["run_name"].split("/")[0]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
ours, tar = median["BM_VelquorExtractTarXz"], median["BM_TarXJf"]
print(f"median wall time: ours {ours:.0f} ms, tar -xJf {tar:.0f} ms")
print(f"ours / tar: {ours / tar:.2f}x (target <= 1.10)")
PY
