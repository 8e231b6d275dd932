"""Runs two Google Benchmark runs of one program as pairs, one side after the
other (which side goes first alternates from pair to pair), both pinned to
the same CPU, and prints the per-pair medians and ratios with their spread
beside the goal:

  python3 bench/pair_ratios.py [--cpu N] [--pairs N] PROGRAM 'label' OURS THEIRS '<=' 1.10 [time|rate]

('-' and any value for a comparison without a goal.)

Each side of a pair is one start of PROGRAM running only that benchmark;
its figure is the median of that start's repetitions. `time` (the default)
divides our wall time by theirs; `rate` divides their time by ours (a speed
ratio, higher is better). OURS and THEIRS are run names up to their first
"/" (the single-threaded run), or whole run names.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile


def chosen(runs, name):
    times = []
    for r in runs:
        if r.get("run_type") != "iteration":
            continue
        # A bare name means the single-threaded run; a whole run name, that run.
        if r["run_name"] != name and not (r["run_name"].split("/")[0] == name and r.get("threads", 1) == 1):
            continue
        times.append(r["real_time"])
    if not times:
        raise SystemExit(f"no runs of {name} in the results")
    return statistics.median(times), next(r.get("time_unit", "ns") for r in runs if r.get("run_type") == "iteration")


def run_side(program, cpu, name):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(["taskset", "-c", str(cpu), program, f"--benchmark_filter=^{re.escape(name)}(/|$)",
                        "--benchmark_format=console", f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return chosen(json.load(open(out.name))["benchmarks"], name)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpu", type=int, default=int(os.environ.get("BENCH_CPU", "2")))
    ap.add_argument("--pairs", type=int, default=int(os.environ.get("BENCH_PAIRS", "5")))
    ap.add_argument("program")
    ap.add_argument("label")
    ap.add_argument("ours")
    ap.add_argument("theirs")
    ap.add_argument("op")
    ap.add_argument("goal")
    ap.add_argument("kind", nargs="?", default="time", choices=["time", "rate"])
    a = ap.parse_args()

    pairs = []
    unit = "ns"
    for i in range(a.pairs):
        if i % 2 == 0:
            (o, unit), (t, _) = run_side(a.program, a.cpu, a.ours), run_side(a.program, a.cpu, a.theirs)
        else:
            (t, _), (o, unit) = run_side(a.program, a.cpu, a.theirs), run_side(a.program, a.cpu, a.ours)
        pairs.append((o, t))
    ratios = [o / t if a.kind == "time" else t / o for o, t in pairs]
    median = statistics.median(ratios)
    if a.op == "-":
        verdict = "no goal set"
    else:
        goal = float(a.goal)
        met = median <= goal if a.op == "<=" else median >= goal
        verdict = f"goal {a.op} {goal:.2f}: {'met' if met else 'NOT met'}"
    ours, theirs = [o for o, _ in pairs], [t for _, t in pairs]
    print(f"{a.label}: ours {statistics.median(ours):.1f} {unit} (spread {min(ours):.1f}..{max(ours):.1f}), theirs "
          f"{statistics.median(theirs):.1f} {unit} (spread {min(theirs):.1f}..{max(theirs):.1f}); ratio {median:.2f} "
          f"(spread {min(ratios):.2f}..{max(ratios):.2f} over {len(ratios)} pairs run alternately, both on CPU {a.cpu}; "
          f"{verdict})")


if __name__ == "__main__":
    main()
