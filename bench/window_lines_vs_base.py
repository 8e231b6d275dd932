#!/usr/bin/env python3
"""100,000 short numbered lines to a page that adds each event's text to its
document (the window test app's self-test page, on a virtual display) and,
with eventMs, also takes that long over every event whatever it carries,
from a terminal's `seq` and from a learner's program, in this build against
another one (the previous, say): how long the last line takes to arrive and the peak
memory of the page's web process (the largest VmRSS sampled every 50 ms, and
the process's own VmHWM). The builds take turns, the first one first in odd
runs; medians of each.

Usage: bench/window_lines_vs_base.py <build dir> <other build dir> [runs] [lines] [eventMs]
Both builds' window test apps must carry the same self-test page.
"""
import json
import os
import statistics
import sys
import tempfile

from window_bench_env import data_with_python, private_env, run_until_seen, virtual_display, WebProcessPeak, window_app

if len(sys.argv) < 3:
    sys.exit(__doc__)
builds = [os.path.abspath(b) for b in sys.argv[1:3]]
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
lines = int(sys.argv[4]) if len(sys.argv) > 4 else 100000
event_ms = int(sys.argv[5]) if len(sys.argv) > 5 else 0
windows = {build: window_app(build) for build in builds}


def run(display, build, source):
    window = windows[build]
    with tempfile.TemporaryDirectory() as root:
        env = private_env(root, display)
        data = data_with_python(root)
        plan = {"eventMs": event_ms, "render": True}
        if source == "terminal":
            plan.update(terminalLines=lines, terminalSeq=True)
        else:
            plan["programSeq"] = lines
        with open(os.path.join(data, "selftest-slow.json"), "w") as f:
            json.dump(plan, f)
        sample = WebProcessPeak()
        got = run_until_seen(window, root, env, os.path.join(data, "selftest-slow-seen.json"), 600, sample)
        seen = got["terminalSeq" if source == "terminal" else "programSeq"]
        if seen.get("wrong") or seen.get("arrivedMs") is None:
            raise RuntimeError(f"{source}: {seen}")
        return seen["arrivedMs"] / 1000, seen["events"], *sample.mib


with virtual_display() as display:
    for source in ("terminal", "program"):
        rows = {b: [] for b in builds}
        for i in range(runs):
            for build in (builds if i % 2 == 0 else builds[::-1]):
                rows[build].append(run(display, build, source))
                s, events, peak, hwm = rows[build][-1]
                print(f"{source} run {i + 1} {build}: {s:.2f} s, {events} events, "
                      f"web process peak {peak:.0f} MiB, VmHWM {hwm:.0f} MiB", flush=True)
        for build in builds:
            med = [statistics.median(r[k] for r in rows[build]) for k in range(4)]
            page = "a rendering page" + (f" taking {event_ms} ms over each event" if event_ms else "")
            print(f"{lines} lines from a {source} to {page}, {build}: {med[0]:.2f} s in "
                  f"{med[1]:.0f} events, web process peak {med[2]:.0f} MiB, VmHWM {med[3]:.0f} MiB "
                  f"(median of {runs})", flush=True)
