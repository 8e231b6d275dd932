#!/usr/bin/env python3
"""Learners' programs flooding the window's page (the window test app's
self-test page, on a virtual display) while the page takes `eventMs` over
each output event: how long `get_platform` and each stop (terminate_process,
terminate_terminal, the terminal's told apart) wait for their answers, and the peak resident memory of
the page's web process, with one program and with five (each beside one
terminal running `seq`). Medians over the runs. The peak is the largest
VmRSS seen (sampled every 50 ms) and the web process's own VmHWM. With
`render`, the page also adds each event's text to its document.

Usage: bench/window_floods_latency.py [build dir] [runs] [eventMs] [calls] [render]
(a call every 100 ms: the floods run about calls / 10 seconds)
"""
import json
import os
import statistics
import sys
import tempfile
from window_bench_env import data_with_python, private_env, run_until_seen, virtual_display, WebProcessPeak, window_app

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
event_ms = int(sys.argv[3]) if len(sys.argv) > 3 else 80
calls = int(sys.argv[4]) if len(sys.argv) > 4 else 100
render = len(sys.argv) > 5 and sys.argv[5] == "render"
window = window_app(build)


def run(display, floods):
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as root:
        env = private_env(root, display)
        data = data_with_python(root)
        with open(os.path.join(data, "selftest-slow.json"), "w") as f:
            json.dump({"eventMs": event_ms, "lineLength": 100, "floods": floods, "linesBeforeCalls": 300,
                       "calls": calls, "render": render}, f)
        sample = WebProcessPeak()
        got = run_until_seen(window, root, env, os.path.join(data, "selftest-slow-seen.json"), 600, sample)
        answers = [c["ms"] for c in got["calls"]]
        # The programs' stops, then the terminal's.
        stops = [c["ms"] for c in got["stops"]]
        return (statistics.median(answers), max(answers), statistics.median(stops[:-1]), max(stops[:-1]),
                *sample.mib, stops[-1])


with virtual_display() as display:
    for floods in (1, 5):
        rows = [run(display, floods) for _ in range(runs)]
        med = [statistics.median(r[i] for r in rows) for i in range(7)]
        page = f"page {event_ms} ms an event" + (", each event shown" if render else "")
        print(f"{floods} program(s) and a terminal, {page}: get_platform median {med[0]:.0f} ms "
              f"(worst {max(r[1] for r in rows):.0f}), program stop median {med[2]:.0f} ms "
              f"(worst {max(r[3] for r in rows):.0f}), terminal stop median {med[6]:.0f} ms "
              f"(worst {max(r[6] for r in rows):.0f}), web process peak {med[4]:.0f} MiB, VmHWM {med[5]:.0f} MiB "
              f"(median of {runs})", flush=True)
