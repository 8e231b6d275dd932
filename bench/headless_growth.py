"""How the cost of stored data grows, measured through the headless door.

Drives `velquor --headless` over its pipes (each figure is from writing the
request line to reading its answer line) with a data folder it fills:

- offline_attempt_begin for a new placement, at 100, 1,000 and 3,000 stored
  attempts; then the first offline_attempt_list once the attempts' save
  interval has passed;
- offline_vault_list at 100, 1,000 and 10,000 items of 1 KiB, and 10,000 of
  1 MiB;
- one 64 MiB offline_vault_put and offline_vault_get, each paired with
  `openssl enc -aes-256-ctr` writing (and syncing) or reading the same
  bytes, the sides run alternately; the get's peak memory (VmHWM) in a door
  that has done nothing else;
- store.json (get_data, store_data) and the image lookup (find_cached_image)
  at 100 and 100,000 entries, which are linear by design.

The door and openssl run on the same CPU (taskset), printed first.
Usage: python3 bench/headless_growth.py VELQUOR_BINARY [--cpu N] [--pairs N] [--quick] [--part NAME]...
"""
import argparse
import fcntl
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time


F_SETPIPE_SZ = 1031
PIPE_BYTES = 1 << 20


def read_all(argv):
    """The whole output of a program, read as the door's answers are."""
    p = subprocess.Popen(argv, stdout=subprocess.PIPE)
    fcntl.fcntl(p.stdout.fileno(), F_SETPIPE_SZ, PIPE_BYTES)
    out = bytearray()
    while chunk := os.read(p.stdout.fileno(), PIPE_BYTES):
        out += chunk
    if p.wait() != 0:
        raise SystemExit(f"{argv[0]} failed")
    return bytes(out)


class Door:
    def __init__(self, binary, cpu, data_dir, env):
        self.p = subprocess.Popen(["taskset", "-c", str(cpu), binary, "--headless", "--data-dir", data_dir],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  env=env)
        self.next_id = 0
        self.pending = bytearray()
        fcntl.fcntl(self.p.stdout.fileno(), F_SETPIPE_SZ, PIPE_BYTES)

    def read_line(self):
        # Large reads from a large pipe, as the openssl side is read: the
        # reader must not be what a 64 MiB answer waits for.
        looked = 0
        while True:
            end = self.pending.find(b"\n", looked)
            if end >= 0:
                line = bytes(self.pending[:end + 1])
                del self.pending[:end + 1]
                return line
            looked = len(self.pending)
            chunk = os.read(self.p.stdout.fileno(), PIPE_BYTES)
            if not chunk:
                return b""
            self.pending += chunk

    def call(self, cmd, args):
        """The answer and the seconds from writing the request to reading the answer."""
        self.next_id += 1
        line = json.dumps({"id": self.next_id, "cmd": cmd, "args": args}, separators=(",", ":")).encode() + b"\n"
        start = time.perf_counter()
        self.p.stdin.write(line)
        self.p.stdin.flush()
        while True:
            answer = self.read_line()
            if not answer:
                raise SystemExit(f"the door ended during {cmd}")
            if answer.startswith(b'{"id":'):
                break
        elapsed = time.perf_counter() - start
        reply = json.loads(answer)
        if "error" in reply:
            raise SystemExit(f"{cmd}: {reply['error']}")
        return reply["ok"], elapsed

    def peak_mib(self):
        # taskset execs the door in place, so its pid is the door's.
        with open(f"/proc/{self.p.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return float("nan")

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def median_of(fn, n):
    return statistics.median(fn() for _ in range(n))


def begin_args(placement):
    return {"userId": 1, "input": {"placement_id": placement, "given_minutes": 30}}


def attempts_table(door, quick):
    marks = [100, 300] if quick else [100, 1000, 3000]
    made, rows = 0, []
    for mark in marks:
        while made < mark - 5:
            door.call("offline_attempt_begin", begin_args(f"P{made}"))
            made += 1
        times = []
        while made < mark + 5:
            times.append(door.call("offline_attempt_begin", begin_args(f"P{made}"))[1])
            made += 1
        rows.append((mark, statistics.median(times), min(times), max(times)))
    for mark, med, lo, hi in rows:
        print(f"  offline_attempt_begin (new placement) at {mark:>6} attempts: {ms(med)} (spread {ms(lo)}..{ms(hi)})")
    growth = rows[-1][1] / rows[0][1]
    print(f"  begin, {rows[-1][0]} against {rows[0][0]} attempts: {growth:.2f}x (goal <= 2.00: {'met' if growth <= 2 else 'NOT met'})")
    time.sleep(5.5)  # past the attempts' save interval
    listing = door.call("offline_attempt_list", {"userId": 1})[1]
    print(f"  first offline_attempt_list after the save interval, {made} attempts: {ms(listing)}")


def fill_vault(door, ns, start, count, value):
    for i in range(start, start + count):
        door.call("offline_vault_put", {"userId": 1, "namespace": ns, "key": f"k{i:06d}", "value": value})


def vault_list_table(door, quick):
    small, big = "s" * 1024, "b" * (1 << 20)
    marks = [100, 1000] if quick else [100, 1000, 10000]
    have = 0
    results = {}
    for mark in marks:
        fill_vault(door, "small", have, mark - have, small)
        have = mark
        door.call("offline_vault_list", {"userId": 1, "namespace": "small"})  # the first makes the key list
        results[mark] = median_of(lambda: door.call("offline_vault_list", {"userId": 1, "namespace": "small"})[1], 5)
        print(f"  offline_vault_list, {mark:>6} items of 1 KiB: {ms(results[mark])}")
    fill_vault(door, "large", 0, marks[-1], big)
    first = door.call("offline_vault_list", {"userId": 1, "namespace": "large"})[1]
    large = median_of(lambda: door.call("offline_vault_list", {"userId": 1, "namespace": "large"})[1], 5)
    ratio = large / results[marks[-1]]
    print(f"  offline_vault_list, {marks[-1]:>6} items of 1 MiB: {ms(large)} (the first, making the key list: {ms(first)}); "
          f"against 1 KiB items {ratio:.2f}x (goal <= 2.00: {'met' if ratio <= 2 else 'NOT met'})")


def openssl(cpu, argv, stdout=subprocess.DEVNULL):
    key, iv = "00" * 32, "00" * 16
    return subprocess.run(["taskset", "-c", str(cpu), "openssl", "enc", "-aes-256-ctr", "-K", key, "-iv", iv] + argv,
                          stdout=stdout, check=True)


def large_value_pairs(door, cpu, work, pairs):
    value = "v" * (64 << 20)
    plain, sealed = os.path.join(work, "plain"), os.path.join(work, "sealed")
    with open(plain, "w") as f:
        f.write(value)
    put_ratios, get_ratios, puts, gets, oput, oget = [], [], [], [], [], []
    for i in range(pairs):
        _, t = door.call("offline_vault_put", {"userId": 1, "namespace": "big", "key": "v", "value": value})
        start = time.perf_counter()
        openssl(cpu, ["-in", plain, "-out", sealed])
        subprocess.run(["sync", sealed], check=True)
        o = time.perf_counter() - start
        puts.append(t), oput.append(o), put_ratios.append(t / o)

        start = time.perf_counter()
        out = read_all(["taskset", "-c", str(cpu), "openssl", "enc", "-d", "-aes-256-ctr", "-K", "00" * 32,
                        "-iv", "00" * 16, "-in", sealed])
        o = time.perf_counter() - start
        got, t = door.call("offline_vault_get", {"userId": 1, "namespace": "big", "key": "v"})
        assert len(got) == len(value) and len(out) == len(value)
        gets.append(t), oget.append(o), get_ratios.append(t / o)
    for label, ours, theirs, ratios, goal in (("put", puts, oput, put_ratios, 1.5), ("get", gets, oget, get_ratios, 2.0)):
        med = statistics.median(ratios)
        print(f"  64 MiB offline_vault_{label}: ours {ms(statistics.median(ours))}, openssl and the file "
              f"{ms(statistics.median(theirs))}; ratio {med:.2f} (spread {min(ratios):.2f}..{max(ratios):.2f} over "
              f"{pairs} pairs; goal <= {goal:.2f}: {'met' if med <= goal else 'NOT met'})")


def get_peak(binary, cpu, data_dir, env):
    door = Door(binary, cpu, data_dir, env)
    door.call("get_platform", {})
    idle = door.peak_mib()
    door.call("offline_vault_get", {"userId": 1, "namespace": "big", "key": "v"})
    peak = door.peak_mib()
    door.close()
    print(f"  peak memory of a door that only got the 64 MiB value: {peak:.0f} MiB ({idle:.0f} MiB before the get); "
          f"{peak / 64:.2f}x the value (goal <= 3.00: {'met' if peak <= 192 else 'NOT met'})")


def linear_by_design(binary, cpu, work, env, quick):
    for n in ([100, 10000] if quick else [100, 100000]):
        data = os.path.join(work, f"linear{n}")
        os.makedirs(os.path.join(data, "27012022", "u1", "t1"))
        with open(os.path.join(data, "store.json"), "w") as f:
            json.dump({f"key{i}": {"n": i, "text": "x" * 20} for i in range(n)}, f, indent=2)
        for i in range(n):
            open(os.path.join(data, "27012022", "u1", "t1", f"img{i}.png"), "w").close()
        door = Door(binary, cpu, data, env)
        get = median_of(lambda: door.call("get_data", {"key": "key1"})[1], 5)
        put = median_of(lambda: door.call("store_data", {"key": "new", "value": 1})[1], 5)
        look = median_of(lambda: door.call("find_cached_image", {"s3Url": "https://h/x/missing.png", "userId": "u1",
                                                                 "testId": "t1"})[1], 5)
        door.close()
        print(f"  {n:>6} entries: get_data {ms(get)}, store_data {ms(put)}, find_cached_image (not cached) {ms(look)}")
        shutil.rmtree(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--cpu", type=int, default=2)
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--quick", action="store_true", help="smaller counts, to try the script")
    ap.add_argument("--part", action="append", choices=["attempts", "large", "list", "linear"],
                    help="only these parts (all without it)")
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="velquor-growth-")
    env = dict(os.environ, HOME=work, XDG_DATA_HOME=os.path.join(work, "xdg"), XDG_RUNTIME_DIR=work)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    print(f"door and openssl pinned to CPU {a.cpu}; load average {os.getloadavg()[0]:.2f}")
    try:
        parts = set(a.part or ["attempts", "large", "list", "linear"])
        data = os.path.join(work, "data")
        door = Door(a.binary, a.cpu, data, env)
        if "attempts" in parts:
            print("attempts:")
            attempts_table(door, a.quick)
        if "large" in parts:
            print("64 MiB values:")
            large_value_pairs(door, a.cpu, work, a.pairs)
        door.close()
        if "large" in parts:
            get_peak(a.binary, a.cpu, data, env)
        if "list" in parts:
            print("vault listing:")
            door = Door(a.binary, a.cpu, data, env)
            vault_list_table(door, a.quick)
            door.close()
        if "linear" in parts:
            print("linear by design (store.json, image lookup):")
            linear_by_design(a.binary, a.cpu, work, env, a.quick)
        print(f"load average at the end {os.getloadavg()[0]:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
