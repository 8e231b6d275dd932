#!/usr/bin/env bash
# SHA-256 of a 2 GiB file (from the page cache): ours against the raw limit
# of the same machine, `openssl speed -evp sha256 -bytes 16384` (hashing in
# memory, no file read; `openssl dgst` reads in small buffers and reaches
# about half of it), and against sha256sum on the same file. The two sides
# of each comparison run alternately as pairs, all on one CPU; per-pair
# medians and speed ratios (their time / ours) with their spread.
# Usage: bench/sha256_vs_tools.sh [release build dir] [pairs]
set -euo pipefail
build="${1:-build/release}"
pairs="${2:-5}"
bin="$build/bench/bench_sha256_file"
[ -x "$bin" ] || { echo "build $bin first (cmake --preset release; cmake --build --preset release --target bench_sha256_file)" >&2; exit 1; }

cpu="${BENCH_CPU:-2}"
echo "pinned to CPU $cpu"
export BENCH_CPU="$cpu" BENCH_PAIRS="$pairs"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

TMPDIR="$work" python3 - "$bin" "$cpu" "$pairs" <<'PY'
import json, statistics, subprocess, sys, tempfile
program, cpu, pairs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def ours():
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(["taskset", "-c", cpu, program, "--benchmark_filter=^BM_VelquorSha256File(/|$)",
                        f"--benchmark_out={out.name}", "--benchmark_out_format=json"], check=True, stdout=subprocess.DEVNULL)
        runs = json.load(open(out.name))["benchmarks"]
    return statistics.median(r["bytes_per_second"] for r in runs if r.get("run_type") == "iteration")

def raw_limit():
    text = subprocess.run(["taskset", "-c", cpu, "openssl", "speed", "-evp", "sha256", "-bytes", "16384", "-seconds", "3"],
                          check=True, capture_output=True, text=True).stdout
    line = next(l for l in text.splitlines() if l.lower().startswith("sha256"))
    return float(line.split()[-1].rstrip("k")) * 1000

got = []
for i in range(pairs):
    got.append((ours(), raw_limit()) if i % 2 == 0 else tuple(reversed((raw_limit(), ours()))))
ratios = [o / t for o, t in got]
med = statistics.median(ratios)
o = [a for a, _ in got]; t = [b for _, b in got]
print(f"hashing speed, ours (2 GiB file) against openssl speed -evp sha256 -bytes 16384: ours {statistics.median(o) / 1e6:.0f} MB/s "
      f"(spread {min(o) / 1e6:.0f}..{max(o) / 1e6:.0f}), raw limit {statistics.median(t) / 1e6:.0f} MB/s "
      f"(spread {min(t) / 1e6:.0f}..{max(t) / 1e6:.0f}); ratio {med:.2f} (spread {min(ratios):.2f}..{max(ratios):.2f} "
      f"over {pairs} pairs run alternately on CPU {cpu}; goal >= 0.95: {'met' if med >= 0.95 else 'NOT met'})")
PY
here="$(dirname "$0")"
TMPDIR="$work" python3 "$here/pair_ratios.py" "$bin" "hashing speed, ours against sha256sum" BM_VelquorSha256File BM_Sha256sum - 0 rate
TMPDIR="$work" python3 "$here/pair_ratios.py" "$bin" "download check (progress on) against ours without progress" BM_AiSha256FileBlocking BM_VelquorSha256File ">=" 0.95 rate
