"""Per-pair ratios from a Google Benchmark JSON file (bench/*.sh).

Each repetition of one benchmark is paired with the same repetition of the
other (the scripts run them interleaved), the ratio is taken per pair, and
the median of those ratios is printed with their spread and the goal:

  python3 bench/pair_ratios.py result.json 'label' OURS THEIRS '<=' 1.10 [time|rate]

('-' and any value for a comparison without a goal.)

`time` (the default) divides our wall time by theirs; `rate` divides their
time by ours (a speed ratio, higher is better). OURS and THEIRS are run
names up to their first "/" (or whole run names).
"""
import json
import statistics
import sys


def repetitions(runs, name):
    out = {}
    for r in runs:
        if r.get("run_type") != "iteration":
            continue
        # A bare name means the single-threaded run; a whole run name, that run.
        if r["run_name"] != name and not (r["run_name"].split("/")[0] == name and r.get("threads", 1) == 1):
            continue
        out[r.get("repetition_index", 0)] = r["real_time"]
    if not out:
        raise SystemExit(f"no repetitions of {name} in the results")
    return out


def main(argv):
    path, label, ours_name, theirs_name, op, goal = argv[1:7]
    kind = argv[7] if len(argv) > 7 else "time"
    runs = json.load(open(path))["benchmarks"]
    ours, theirs = repetitions(runs, ours_name), repetitions(runs, theirs_name)
    pairs = [(ours[i], theirs[i]) for i in sorted(ours) if i in theirs]
    ratios = [o / t if kind == "time" else t / o for o, t in pairs]
    median = statistics.median(ratios)
    if op == "-":
        verdict = "no goal set"
    else:
        goal_v = float(goal)
        met = median <= goal_v if op == "<=" else median >= goal_v
        verdict = f"goal {op} {goal_v:.2f}: {'met' if met else 'NOT met'}"
    unit = next((r.get("time_unit", "ns") for r in runs if r.get("run_type") == "iteration"), "ns")
    print(f"{label}: ours {statistics.median(o for o, _ in pairs):.1f} {unit}, theirs "
          f"{statistics.median(t for _, t in pairs):.1f} {unit} (medians); ratio {median:.2f} "
          f"(spread {min(ratios):.2f}..{max(ratios):.2f} over {len(ratios)} pairs; {verdict})")


if __name__ == "__main__":
    main(sys.argv)
