#!/usr/bin/env bash
# SHA-256 of a 2 GiB file: ours against sha256sum and openssl dgst, same file,
# same run. The file lives in a temp folder removed at the end.
# Usage: bench/sha256_vs_tools.sh [release build dir]
set -euo pipefail
build="${1:-build/release}"
bin="$build/bench/bench_sha256_file"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release; cmake --build --preset release --target bench_sha256_file)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

TMPDIR="$work" "$bin" --benchmark_format=console --benchmark_out="$work/result.json" --benchmark_out_format=json
python3 - "$work/result.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {r["run_name"].split("/")[0]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
ours, openssl, coreutils = median["BM_VelquorSha256File"], median["BM_OpensslDgst"], median["BM_Sha256sum"]
check = median["BM_AiSha256FileBlocking"]
print(f"median wall time: ours {ours:.0f} ms, download check {check:.0f} ms, openssl dgst {openssl:.0f} ms, sha256sum {coreutils:.0f} ms")
print(f"hashing speed against openssl: {openssl / ours:.2f}x (target >= 0.95), against sha256sum: {coreutils / ours:.2f}x")
print(f"download check (progress on): {openssl / check:.2f}x openssl's speed (target >= 0.95)")
PY
