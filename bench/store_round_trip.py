"""The store's round trip and the door's memory, through the headless door.

For each binary given (e.g. this tree's release build beside an older
one's), a fresh door on a store.json of 10,000 and of 100,000 keys (about
90 bytes each: 0.9 and 9 MB) answers get_data and store_data, alternately,
ROUNDS times each; printed: the median round trip of each (writing the
request line to reading its answer line), the CPU time the door spent per
call, and the door's resident memory (VmRSS) and peak (VmHWM) after them.
The binaries take turns, each in a door of its own, pinned to one CPU.

Usage: python3 bench/store_round_trip.py VELQUOR_BINARY [OTHER_BINARY ...] [--cpu N] [--rounds N]
"""
import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from headless_growth import Door  # noqa: E402


def status_mib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return float("nan")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def fill(data, keys):
    os.makedirs(data, exist_ok=True)
    os.chmod(data, 0o700)
    store = {f"key-{i:07d}": "v" * 70 for i in range(keys)}
    with open(os.path.join(data, "store.json"), "w") as f:
        json.dump(store, f, indent=2)


def measure(binary, cpu, data, env, rounds):
    door = Door(binary, cpu, data, env)
    door.call("get_platform", {})
    gets, puts = [], []
    start_cpu = cpu_seconds(door.p.pid)
    for i in range(rounds):
        gets.append(door.call("get_data", {"key": "key-0000001"})[1])
        puts.append(door.call("store_data", {"key": "key-0000002", "value": f"changed {i}"})[1])
    per_call = (cpu_seconds(door.p.pid) - start_cpu) / (2 * rounds)
    rss, hwm = status_mib(door.p.pid, "VmRSS"), status_mib(door.p.pid, "VmHWM")
    door.close()
    return statistics.median(gets), statistics.median(puts), per_call, rss, hwm


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binaries", nargs="+")
    ap.add_argument("--cpu", type=int, default=1)
    ap.add_argument("--rounds", type=int, default=20)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="velquor-store-")
    env = dict(os.environ, HOME=work, XDG_DATA_HOME=os.path.join(work, "xdg"), XDG_RUNTIME_DIR=work)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    print(f"doors pinned to CPU {a.cpu}; {a.rounds} rounds; load average {os.getloadavg()[0]:.2f}")
    try:
        for keys in (10000, 100000):
            for binary in a.binaries:
                data = os.path.join(work, "data")
                fill(data, keys)
                get, put, per_call, rss, hwm = measure(binary, a.cpu, data, env, a.rounds)
                shutil.rmtree(data)
                print(f"  {keys:>6} keys, {binary}: get_data {get * 1000:.2f} ms, store_data {put * 1000:.2f} ms, "
                      f"CPU {per_call * 1000:.2f} ms a call, VmRSS {rss:.0f} MiB, VmHWM {hwm:.0f} MiB")
        print(f"load average at the end {os.getloadavg()[0]:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
