#!/usr/bin/env python3
"""`seq 1 100000` in a terminal session: how long its lines take to reach an
ordinary page in the window (the window test app's self-test page, on a
virtual display) against the headless door reading the same events, from the
write of the command to its last line; runs alternate, medians of each.

Usage: bench/terminal_window_vs_headless.py [release build dir] [runs]
"""
import json
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time
from window_bench_env import end_tree, private_env, run_until_seen, virtual_display, window_app

LINES = 100000
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
door = os.path.join(build, "velquor")
if not os.access(door, os.X_OK):
    sys.exit(f"build {door} first (cmake --preset release; cmake --build --preset release)")
window = window_app(build)


def window_run(display):
    with tempfile.TemporaryDirectory() as root:
        env = private_env(root, display)
        data = os.path.join(root, "xdg-data", "app.velquor.desk")
        os.makedirs(data)
        with open(os.path.join(data, "selftest-slow.json"), "w") as f:
            json.dump({"eventMs": 0, "terminalLines": LINES}, f)
        got = run_until_seen(window, root, env, os.path.join(data, "selftest-slow-seen.json"), 300)
        return got["terminalSeq"]["arrivedMs"] / 1000


def headless_run():
    with tempfile.TemporaryDirectory() as root:
        env = private_env(root)
        app = subprocess.Popen([door, "--headless", "--data-dir", f"{root}/data"], cwd=root, env=env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        pending = b""

        def lines():
            nonlocal pending
            while True:
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    yield json.loads(line)
                select.select([app.stdout], [], [], 60)
                chunk = os.read(app.stdout.fileno(), 1 << 20)
                if not chunk:
                    raise RuntimeError("the door ended")
                pending += chunk

        def send(n, cmd, args):
            app.stdin.write((json.dumps({"id": n, "cmd": cmd, "args": args}) + "\n").encode())
            app.stdin.flush()

        try:
            out = lines()
            send(1, "create_terminal_session", {})
            session = next(m for m in out if m.get("id") == 1)["ok"]
            time.sleep(1)
            began = time.monotonic()
            send(2, "write_to_terminal", {"sessionId": session, "data": f"seq 1 {LINES}\n"})
            last = f"{LINES}\r\n"
            for m in out:
                data = m.get("payload", {}).get("data", "") if m.get("event") == "terminal-output" else ""
                if data == last or data.endswith("\n" + last):
                    return time.monotonic() - began
        finally:
            end_tree(app)


with virtual_display() as display:
    window_s, headless_s = [], []
    for i in range(runs):
        window_s.append(window_run(display))
        headless_s.append(headless_run())
        print(f"run {i + 1}: window {window_s[-1]:.2f} s, headless {headless_s[-1]:.2f} s", flush=True)
    w, h = statistics.median(window_s), statistics.median(headless_s)
    print(f"seq 1 {LINES} in a terminal: window {w:.2f} s, headless {h:.2f} s (median of {runs}); "
          f"window / headless {w / h:.2f} (goal <= 2)")
