#!/usr/bin/env python3
"""A learner's program writing numbered lines to its standard output and
error in turn, `rate` lines a second on each, into the window's page (the
window test app's self-test page, on a virtual display), which keeps up: how
many lines reach the page out of the order they were written in (a line
every half period, the streams in turn). With rate 0 the program writes its
lines to its standard output as fast as it can and then one line to its
error output, `runs` times: how many of the lines came after that last one.

Usage: bench/window_stream_order.py [build dir] [lines per stream] [rate] [runs]
"""
import json
import os
import sys
import tempfile

from window_bench_env import data_with_python, private_env, run_until_seen, virtual_display, window_app

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
lines = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
rate = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
runs = int(sys.argv[4]) if len(sys.argv) > 4 else 1
window = window_app(build)

BURST = f"""import sys
for i in range({lines}):
    sys.stdout.write('%08d\\n' % i)
sys.stdout.flush()
sys.stderr.write('%08d\\n' % {lines})
"""
CODE = BURST if rate == 0 else f"""import sys, time
start = time.monotonic()
for i in range(2 * {lines}):
    while time.monotonic() < start + i / (2 * {rate}):
        time.sleep(0.0001)
    (sys.stderr if i % 2 else sys.stdout).write('%08d\\n' % i)
"""

with virtual_display() as display:
    late = []
    for _ in range(runs):
        with tempfile.TemporaryDirectory() as root:
            env = private_env(root, display)
            data = data_with_python(root)
            with open(os.path.join(data, "selftest-order.json"), "w") as f:
                json.dump({"code": CODE}, f)
            got = run_until_seen(window, root, env, os.path.join(data, "selftest-order-seen.json"), 300)
        late.append(got["late"])
        if rate:
            print(f"{lines} lines a stream at {rate} a second: {got['late']} of {got['lines']} out of the order written")
        else:
            print(f"{lines} lines, then one to the error output: {got['late']} of them came after it", flush=True)
    if not rate:
        print(f"{sum(1 for n in late if n > 0)} of {runs} runs had lines after the error line; "
              f"most {max(late)}, median {sorted(late)[len(late) // 2]}")
