#!/usr/bin/env bash
# The headless door under load, in one run:
# - 20,000 trivial commands written without waiting (a front end firing
#   many calls) until the last answer is read: commands per second;
# - one command at a time, each sent after the previous answer: the median
#   round trip, beside the same line echoed back by `cat` through pipes.
# Rounds alternate the sides; ratios are medians of per-pair ratios, with
# their spread. With a second velquor binary (an earlier build), the rate is
# also set beside that one's, pair by pair.
# Targets: round trip <= 1.1x the pipe echo.
# Usage: bench/headless_pipeline_vs_echo.sh [release build dir] [earlier velquor] [pairs]
set -euo pipefail
build="${1:-build/release}"
earlier="${2:-}"
pairs="${3:-7}"
[ -x "$build/velquor" ] || { echo "build $build/velquor first (cmake --preset release; cmake --build build/release)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$build/velquor" "$work" "$pairs" "$earlier" <<'PY'
import os, select, statistics, subprocess, sys, threading, time
velquor, work, pairs, earlier = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
env = dict(os.environ, HOME=work, XDG_DATA_HOME=os.path.join(work, "data"), XDG_RUNTIME_DIR=work)
env.pop("DISPLAY", None)
env.pop("WAYLAND_DISPLAY", None)
COMMANDS = 20_000
ROUND_TRIPS = 2_000

def start(binary):
    argv = [binary, "--headless", "--data-dir", os.path.join(work, "vq")] if binary != "cat" else ["cat"]
    return subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=env, bufsize=0)

def line(i):
    return b'{"id":%d,"cmd":"get_platform","args":{}}\n' % i

def read_lines(fd, n):
    """Reads until n line ends came; the count of bytes read."""
    seen, total = 0, 0
    while seen < n:
        chunk = os.read(fd, 1 << 20)
        if not chunk:
            raise SystemExit("the door ended early")
        seen += chunk.count(b"\n")
        total += len(chunk)
    return total

def rate(binary):
    p = start(binary)
    p.stdin.write(line(0)); read_lines(p.stdout.fileno(), 1)  # set-up done
    payload = b"".join(line(i) for i in range(1, COMMANDS + 1))
    t0 = time.perf_counter()
    writer = threading.Thread(target=lambda: (p.stdin.write(payload)))
    writer.start()
    read_lines(p.stdout.fileno(), COMMANDS)
    elapsed = time.perf_counter() - t0
    writer.join(); p.stdin.close(); p.wait()
    return COMMANDS / elapsed

def round_trip(binary):
    p = start(binary)
    fd_in, fd_out = p.stdin.fileno(), p.stdout.fileno()
    os.write(fd_in, line(0)); read_lines(fd_out, 1)
    times = []
    for i in range(1, ROUND_TRIPS + 1):
        t0 = time.perf_counter()
        os.write(fd_in, line(i))
        read_lines(fd_out, 1)
        times.append(time.perf_counter() - t0)
    p.stdin.close(); p.wait()
    return statistics.median(times) * 1e6

def spread(values):
    return f"{min(values):.2f}..{max(values):.2f}"

rates, rates_before, rate_ratio = [], [], []
trips, echo, trip_ratio = [], [], []
for _ in range(pairs):
    r = rate(velquor); rates.append(r)
    if earlier:
        b = rate(earlier); rates_before.append(b); rate_ratio.append(r / b)
    t = round_trip(velquor); e = round_trip("cat")
    trips.append(t); echo.append(e); trip_ratio.append(t / e)

print(f"{COMMANDS} pipelined commands: {statistics.median(rates) / 1e3:.0f}k commands/s (median of {pairs})")
if earlier:
    print(f"  earlier build: {statistics.median(rates_before) / 1e3:.0f}k commands/s; "
          f"ratio {statistics.median(rate_ratio):.2f} (spread {spread(rate_ratio)}; goal >= 2.00)")
print(f"round trip p50: velquor {statistics.median(trips):.1f} us, pipe echo (cat) {statistics.median(echo):.1f} us, "
      f"ratio {statistics.median(trip_ratio):.2f} (spread {spread(trip_ratio)}; goal <= 1.10)")
PY
