"""Doors on one data folder writing the store at once, through the headless door.

For each binary given (e.g. this tree's release build beside an older
one's), on a store.json of about 64 KB:

- an occasional writer (one store_data every 0.2 s, each awaited) beside a
  busy one (store_data sent back to back, never awaited): the occasional
  save's round trip, median and p99, how many of its saves were refused as
  busy, and the busy door's writes a second;
- 2 and 4 doors each writing as fast as its answers come (each awaited):
  writes a second of all together, the p99 round trip, and the refusals.

Every door of both binaries runs on the same CPUs (taskset); the binaries
take turns, in the opposite order each round.

Usage: python3 bench/store_contention.py VELQUOR_BINARY [OTHER_BINARY ...] [--cpus 2-5] [--seconds N] [--rounds N]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BUSY_TEXT = "Another window of the app is busy with the same data. Try again in a moment."


class Door:
    def __init__(self, binary, cpus, data, env):
        self.p = subprocess.Popen(["taskset", "-c", cpus, binary, "--headless", "--data-dir", data],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  env=env, bufsize=0)
        self.out = self.p.stdout
        self.next_id = 0
        self.pending = b""

    def send(self, cmd, args):
        self.next_id += 1
        self.p.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args}).encode() + b"\n")
        return self.next_id

    def answer(self):
        while b"\n" not in self.pending:
            chunk = os.read(self.out.fileno(), 1 << 16)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return json.loads(line)

    def call(self, cmd, args):
        start = time.perf_counter()
        self.send(cmd, args)
        while True:
            got = self.answer()
            if got is None:
                raise SystemExit("a door ended early")
            if got.get("id") == self.next_id:
                return got, time.perf_counter() - start

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def refused(answer):
    if "ok" in answer:
        return False
    if answer.get("error") != BUSY_TEXT:
        raise SystemExit(f"unexpected answer {answer}")
    return True


def fill(data):
    os.makedirs(data, exist_ok=True)
    os.chmod(data, 0o700)
    with open(os.path.join(data, "store.json"), "w") as f:
        json.dump({f"key-{i:05d}": "v" * 70 for i in range(700)}, f, indent=2)


def p99(values):
    return statistics.quantiles(values, n=100)[98] if len(values) >= 2 else values[0]


def occasional_beside_busy(binary, cpus, data, env, seconds):
    busy, occasional = Door(binary, cpus, data, env), Door(binary, cpus, data, env)
    occasional.call("get_platform", {})
    busy.call("get_platform", {})
    stop = threading.Event()
    counts = {"sent": 0, "answered": 0, "refused": 0}

    def send_busy():
        while not stop.is_set():
            for _ in range(64):
                busy.send("store_data", {"key": "busy", "value": counts["sent"]})
                counts["sent"] += 1

    def read_busy():  # until the door ends, once its input is closed
        while (answer := busy.answer()) is not None:
            if "id" not in answer:
                continue
            counts["refused"] += refused(answer)
            counts["answered"] += 1

    threads = [threading.Thread(target=send_busy), threading.Thread(target=read_busy)]
    for t in threads:
        t.start()
    saves, refusals = [], 0
    start = time.perf_counter()
    answered_at_start = counts["answered"]
    while time.perf_counter() - start < seconds:
        answer, took = occasional.call("store_data", {"key": "saved", "value": len(saves)})
        saves.append(took)
        refusals += refused(answer)
        time.sleep(0.2)
    busy_rate = (counts["answered"] - answered_at_start) / (time.perf_counter() - start)
    stop.set()
    threads[0].join()
    busy.p.stdin.close()
    threads[1].join()
    busy.p.wait()
    occasional.close()
    return (f"occasional save p50 {statistics.median(saves) * 1000:.1f} ms, p99 {p99(saves) * 1000:.1f} ms, "
            f"{refusals} of {len(saves)} refused; busy door {busy_rate:.0f} writes/s, "
            f"{counts['refused']} refused")


def doors_writing(binary, cpus, data, env, seconds, n):
    doors = [Door(binary, cpus, data, env) for _ in range(n)]
    for d in doors:
        d.call("get_platform", {})
    results = [([], [0]) for _ in doors]
    start = time.perf_counter()

    def write(door, result):
        times, refusals = result
        while time.perf_counter() - start < seconds:
            answer, took = door.call("store_data", {"key": f"door-{id(door)}", "value": len(times)})
            times.append(took)
            refusals[0] += refused(answer)

    threads = [threading.Thread(target=write, args=(d, r)) for d, r in zip(doors, results)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - start
    for d in doors:
        d.close()
    times = [t for r in results for t in r[0]]
    refusals = sum(r[1][0] for r in results)
    return (f"{n} doors: {len(times) / elapsed:.0f} writes/s, p99 {p99(times) * 1000:.1f} ms, "
            f"{refusals} of {len(times)} refused")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binaries", nargs="+")
    ap.add_argument("--cpus", default="2-5")
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--rounds", type=int, default=2)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="velquor-contention-")
    env = dict(os.environ, HOME=work, XDG_DATA_HOME=os.path.join(work, "xdg"), XDG_RUNTIME_DIR=work)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    print(f"doors pinned to CPUs {a.cpus}; {a.seconds:.0f} s a figure; load average {os.getloadavg()[0]:.2f}")
    try:
        for round_ in range(a.rounds):
            order = a.binaries if round_ % 2 == 0 else list(reversed(a.binaries))
            for binary in order:
                for name, run in (("beside a busy door", lambda d: occasional_beside_busy(binary, a.cpus, d, env, a.seconds)),
                                  ("2 doors", lambda d: doors_writing(binary, a.cpus, d, env, a.seconds, 2)),
                                  ("4 doors", lambda d: doors_writing(binary, a.cpus, d, env, a.seconds, 4))):
                    data = os.path.join(work, "data")
                    fill(data)
                    print(f"  round {round_ + 1}, {binary}: {run(data)}", flush=True)
                    shutil.rmtree(data)
        print(f"load average at the end {os.getloadavg()[0]:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
