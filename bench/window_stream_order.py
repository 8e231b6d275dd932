#!/usr/bin/env python3
"""A learner's program writing numbered lines to its standard output and
error in turn, `rate` lines a second on each, into the window's page (the
window test app's self-test page, on a virtual display), which keeps up: how
many lines reach the page out of the order they were written in (a line
every half period, the streams in turn).

Usage: bench/window_stream_order.py [build dir] [lines per stream] [rate]
"""
import json
import os
import sys
import tempfile

from window_bench_env import data_with_python, private_env, run_until_seen, virtual_display, window_app

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
lines = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
rate = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
window = window_app(build)

CODE = f"""import sys, time
start = time.monotonic()
for i in range(2 * {lines}):
    while time.monotonic() < start + i / (2 * {rate}):
        time.sleep(0.0001)
    (sys.stderr if i % 2 else sys.stdout).write('%08d\\n' % i)
"""

with virtual_display() as display:
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as root:
        env = private_env(root, display)
        data = data_with_python(root)
        with open(os.path.join(data, "selftest-order.json"), "w") as f:
            json.dump({"code": CODE}, f)
        got = run_until_seen(window, root, env, os.path.join(data, "selftest-order-seen.json"), 300)
    print(f"{lines} lines a stream at {rate} a second: {got['late']} of {got['lines']} out of the order written")
