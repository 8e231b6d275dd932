#!/usr/bin/env bash
# Lab file serving (a cached 50 MiB file, and 2000 files of 4 KiB) against
# reading the same plaintext in the same process: the large file against
# cat's loop of 128 KiB reads, the small files against a plain read loop
# (no process start on either side). Files per second and MB/s (medians of
# one run), then the two sides of each comparison run alternately as pairs,
# all on one CPU: per-pair medians and ratios with their spread.
# The 50 MiB file is also set beside its floor: the same bytes sealed with
# OpenSSL directly, read into a buffer made for the call and opened there.
# Goal: the 50 MiB file in at most 3x the read loop's time.
# Usage: bench/lab_serve_vs_cat.sh [release build dir]
set -euo pipefail
build="${1:-build/release}"
bin="$build/bench/bench_lab_serve"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release; cmake --build --preset release --target bench_lab_serve)" >&2; exit 1; }

cpu="${BENCH_CPU:-2}"
echo "pinned to CPU $cpu"
export BENCH_CPU="$cpu"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

TMPDIR="$work" taskset -c "$cpu" "$bin" --benchmark_format=console --benchmark_out="$work/result.json" --benchmark_out_format=json
python3 - "$work/result.json" <<'PY'
import json, statistics, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
by_name = {}
for r in runs:
    if r.get("run_type") != "iteration":
        continue
    name = r["run_name"].replace("/min_time:1.000", "").replace("/repeats:5", "").replace("/real_time", "")
    by_name.setdefault(name, []).append(r)
print(f"{'median of the repetitions':<34}{'files/s':>14}{'MB/s':>10}")
for name, reps in by_name.items():
    files = statistics.median(r["items_per_second"] for r in reps)
    mb = statistics.median(r["bytes_per_second"] for r in reps) / 1e6
    print(f"{name:<34}{files:>14.0f}{mb:>10.0f}")
PY
here="$(dirname "$0")"
TMPDIR="$work" python3 "$here/pair_ratios.py" "$bin" "one 50 MiB file, serve / read loop" BM_ServeLargeFile BM_ReadLargeFile "<=" 3.0
TMPDIR="$work" python3 "$here/pair_ratios.py" "$bin" "one 50 MiB file, floor (read + OpenSSL open) / read loop" BM_ReadAndOpenLargeFile BM_ReadLargeFile - 0
TMPDIR="$work" python3 "$here/pair_ratios.py" "$bin" "one 50 MiB file, serve / floor" BM_ServeLargeFile BM_ReadAndOpenLargeFile - 0
TMPDIR="$work" python3 "$here/pair_ratios.py" "$bin" "2000 files of 4 KiB, serve / read loop" BM_ServeSmallFiles BM_ReadLoopSmallFiles - 0
