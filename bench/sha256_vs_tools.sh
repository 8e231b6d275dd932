#!/usr/bin/env bash
# SHA-256 of a 2 GiB file: ours against sha256sum and openssl dgst, same file,
# same run, the repetitions interleaved; medians of per-pair speed ratios
# (their time / ours) with their spread. The file lives in a temp folder removed at the end.
# Usage: bench/sha256_vs_tools.sh [release build dir]
set -euo pipefail
build="${1:-build/release}"
bin="$build/bench/bench_sha256_file"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release; cmake --build --preset release --target bench_sha256_file)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

TMPDIR="$work" "$bin" --benchmark_enable_random_interleaving=true --benchmark_format=console --benchmark_out="$work/result.json" --benchmark_out_format=json
here="$(dirname "$0")"
python3 "$here/pair_ratios.py" "$work/result.json" "hashing speed, ours against openssl dgst" BM_VelquorSha256File BM_OpensslDgst ">=" 0.95 rate
python3 "$here/pair_ratios.py" "$work/result.json" "hashing speed, ours against sha256sum" BM_VelquorSha256File BM_Sha256sum - 0 rate
python3 "$here/pair_ratios.py" "$work/result.json" "download check (progress on) against openssl dgst" BM_AiSha256FileBlocking BM_OpensslDgst ">=" 0.95 rate
