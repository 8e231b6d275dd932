#!/usr/bin/env bash
# JSON writing against nlohmann::json in the same run, with 2 MiB pages for
# both (glibc's malloc asked for transparent huge pages), so that first-touch
# page faults on the 50 MB outputs do not decide the figure:
#   JSON write         json::write of a 50 MB value        vs  nlohmann::json dump      (target >= 2x)
#   tests cache write  write_tests_cache from the records  vs  nlohmann ordered dump    (target >= 1.5x)
# Repetitions are interleaved; the figure is the median of the per-repetition
# speed ratios. Usage: bench/json_write_vs_nlohmann.sh [release build dir] [repetitions]
set -euo pipefail
build="${1:-build/release}"
reps="${2:-7}"
for b in bench_json bench_test_records; do
  [ -x "$build/bench/$b" ] || { echo "build $build/bench/$b first (cmake --preset release; cmake --build build/release)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export GLIBC_TUNABLES=glibc.malloc.hugetlb=1

run() {  # binary, filter, output
  "$build/bench/$1" --benchmark_filter="$2" --benchmark_repetitions="$reps" --benchmark_min_time=0.5 \
    --benchmark_enable_random_interleaving=true --benchmark_out="$work/$3" --benchmark_out_format=json \
    --benchmark_format=console >/dev/null
}
# Names may carry a suffix such as "/min_time:2.000".
run bench_json '^BM_Write_(Velquor|Nlohmann)(/|$)' json.json
run bench_test_records '^(Records_WriteCacheText|Nlohmann_Dump)(/|$)' cache.json

python3 - "$work" <<'PY'
import json, statistics, sys
def pairs(path, ours, theirs):
    runs = [r for r in json.load(open(path))["benchmarks"] if r.get("run_type") == "iteration"]
    if not runs:
        sys.exit(f"no benchmark ran for {path}")
    by = {}
    for r in runs:
        by.setdefault(r["run_name"].split("/")[0], {})[r.get("repetition_index", 0)] = r["real_time"]
    o, t = by[ours], by[theirs]
    ratios = [t[i] / o[i] for i in o if i in t]
    return statistics.median(o.values()), statistics.median(t.values()), statistics.median(ratios), len(ratios)
for label, path, ours, theirs, target in [
        ("JSON write 50 MB", "json.json", "BM_Write_Velquor", "BM_Write_Nlohmann", 2.0),
        ("tests cache write", "cache.json", "Records_WriteCacheText", "Nlohmann_Dump", 1.5)]:
    o, t, ratio, n = pairs(f"{sys.argv[1]}/{path}", ours, theirs)
    print(f"{label:<18} ours {o:8.1f} ms  nlohmann {t:8.1f} ms  speed {ratio:4.2f}x (median of {n} pairs; target >= {target})")
PY
